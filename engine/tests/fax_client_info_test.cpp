/*
 * Checks the byte layout of fax_client_info and the helpers that fill and read its fixed-size text
 * fields. The tests cover where each field lands when the record is copied out as raw bytes, how
 * oversized or unterminated text is bounded, and how recipients are counted.
 */
#include "engine/fax/fax_client_info.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kx {
namespace {

TEST(FaxClientInfo, FieldsLandAtTheirFileOffsets) {
    fax_client_info job{};
    SetFaxField(job.senderName, "alice");
    SetFaxField(job.recipients[1].number, "0123,45");
    job.attemptsLeft[9] = 7;
    job.priority = 1;
    job.bytesReceived = 0x01020304;
    SetRecipientOpaque(job.recipients[9], 0xBEEF);
    SetFaxFormatVersion(job);

    // In the raw bytes, recipient entries are 170 bytes apart from offset 765 and a number sits
    // 120 bytes into its entry. 32-bit values such as bytesReceived and the opaque word are stored
    // low byte first.
    std::array<unsigned char, kFaxClientInfoSize> bytes;
    std::memcpy(bytes.data(), &job, bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[0])), "alice");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[885 + 170])), "0123,45");
    EXPECT_EQ(bytes[2465 + 9], 7);
    EXPECT_EQ(bytes[3508], 1);
    EXPECT_EQ(bytes[3520], 0x04);
    EXPECT_EQ(bytes[3523], 0x01);
    EXPECT_EQ(bytes[765 + 9 * 170 + 168], 0xEF);
    EXPECT_EQ(bytes[765 + 9 * 170 + 169], 0xBE);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[3240])), "3.1.1");
    EXPECT_EQ(FaxField(job.coverName), "");  // the version lies in the cover name's tail only
}

TEST(FaxClientInfo, TextFieldsAreBoundedAndTerminated) {
    fax_client_info job;
    std::memset(&job, 'x', sizeof job);  // as if read from an untrusted upload
    EXPECT_EQ(FaxField(job.senderName).size(), 255u);
    TerminateFaxTextFields(job);
    EXPECT_EQ(FaxField(job.senderName).size(), 254u);
    EXPECT_EQ(std::strlen(job.recipients[3].number), 47u);
    EXPECT_EQ(std::strlen(job.submitTime), 257u);

    // The number field is 48 bytes and the opaque bytes follow it directly, so a 60-digit number
    // is cut to 47 digits, the call reports false, and opaque[0] is not touched.
    EXPECT_FALSE(SetFaxField(job.recipients[0].number, std::string(60, '9')));
    EXPECT_EQ(FaxField(job.recipients[0].number), std::string(47, '9'));
    EXPECT_EQ(job.recipients[0].opaque[0], 'x');  // the neighbour field is untouched
    EXPECT_TRUE(SetFaxField(job.subject, "short"));
}

TEST(FaxClientInfo, RecipientListEndsAtFirstEmptyNumber) {
    fax_client_info job{};
    EXPECT_EQ(RecipientCount(job), 0);
    SetFaxField(job.recipients[0].number, "1");
    SetFaxField(job.recipients[1].number, "2");
    SetFaxField(job.recipients[3].number, "4");
    // Counting stops at the first empty number: recipients[2] is empty, so the 4 in recipients[3]
    // is not counted.
    EXPECT_EQ(RecipientCount(job), 2);
    for (auto& r : job.recipients) SetFaxField(r.number, "5");
    EXPECT_EQ(RecipientCount(job), 10);
}

}  // namespace
}  // namespace kx
