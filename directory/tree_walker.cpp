/*
 * Walks a subtree of the ItemTree from a start node, keeping a source item between calls.
 * PropagateChanges hands the source's changed option sets down through WalkChildren and
 * VisitChild. Items that follow their parent always take them; the others are handled by state_,
 * which asks per item, applies all or skips all, using answers from the services.
 * ConfirmAndPropagate asks once, forces apply-all and then marks the whole subtree as following.
 * The other walks build name paths, pass the enabled state down and check address ranges. Each
 * walk copies a node's child list before recursing.
 */
#include "directory/tree_walker.h"

#include <vector>

#include "directory/directory_services.h"
#include "directory/member_item.h"

namespace kx {

CTreeWalker::CTreeWalker(ItemTree& tree, CMemberItem* item, TreeNode start, DirectoryServices* services)
    : start_(start), tree_(tree), source_(item), services_(services) {}

int CTreeWalker::SetStartNode(TreeNode node) {
    start_ = node;
    return 0;
}

// The walk runs only when the start item has change marks. The source defaults to the start item.
// The marks are cleared and state_ goes back to kAsk even when nothing was walked, so the next
// walk asks again.
int CTreeWalker::PropagateChanges(TreeNode node, CMemberItem* item) {
    if (node != kNoNode) start_ = node;
    if (item) source_ = item;
    CMemberItem* startItem = tree_.ItemOf(start_);
    if (!startItem) return 0;
    if (startItem->AnyOptionsChanged()) WalkChildren(start_, source_ ? source_ : startItem);
    startItem->ClearOptionsChanged();
    state_ = kAsk;
    return 0;
}

int CTreeWalker::ConfirmAndPropagate(TreeNode node, CMemberItem* item) {
    if (node != kNoNode) start_ = node;
    if (item) source_ = item;
    // Without a source or services, no question is asked and nothing changes.
    if (!source_ || !services_) return 0;
    std::string question = services_->Text(kTextPropagateQuestion) + source_->GetName() +
                           services_->Text(kTextPropagateQuestionEnd);
    int answer = services_->MessageBox(question, services_->Text(kTextPropagateCaption),
                                       kBoxOkCancel | kBoxIconQuestion);
    if (answer != kAnswerOk) return 0;
    // state_ is set to apply-all before the walk, so no child is asked about. Marking the source
    // changed makes the walk pass on all of its sets. PropagateChanges resets state_ to kAsk when
    // it returns.
    state_ = kApplyAll;
    source_->MarkOptionsChanged();
    PropagateChanges(start_, source_);
    MarkSubtreeFollowing(start_);
    return 0;
}

// The parent is marked changed around the copy, so TakeChangedOptions copies all of its sets, and
// the marks are cleared again. A top-level node, or a node without items, gives -1.
int CTreeWalker::InheritFromParent(TreeNode node) {
    if (node == kNoNode) node = start_;
    TreeNode parent = tree_.Parent(node);
    CMemberItem* parentItem = tree_.ItemOf(parent);
    CMemberItem* item = tree_.ItemOf(node);
    if (parent == kNoNode || !parentItem || !item) return -1;
    parentItem->MarkOptionsChanged();
    item->TakeChangedOptions(*parentItem);
    parentItem->ClearOptionsChanged();
    return 0;
}

// Every descendant, not only the direct children, has its hold count adjusted and its image reset.
// The first non-zero result of a recursive call is returned.
int CTreeWalker::SetSubtreeEnabled(TreeNode node, int enabled) {
    std::vector<TreeNode> children = tree_.Children(node);
    for (TreeNode child : children) {
        CMemberItem* item = tree_.ItemOf(child);
        if (item) {
            item->AdjustHoldCount(enabled ? 0 : 1);
            tree_.SetImages(child, item->GetImageIndex(), item->GetImageIndex());
        }
        if (int r = SetSubtreeEnabled(child, enabled)) return r;
    }
    return 0;
}

// The same source item is passed down every level, so grandchildren take the source's sets, not
// their parent's. A child whose VisitChild gives 0 keeps its whole subtree out of the walk.
int CTreeWalker::WalkChildren(TreeNode node, CMemberItem* item) {
    std::vector<TreeNode> children = tree_.Children(node);
    for (TreeNode child : children) {
        std::string path;
        GetNodePath(path, child);
        CMemberItem* childItem = tree_.ItemOf(child);
        if (!childItem) continue;
        if (VisitChild(childItem, item, path) == 1) {
            if (int r = WalkChildren(child, item)) return r;
        }
    }
    return 0;
}

// A child that follows its parent always takes the sets, even in skip-all mode. For the others,
// the answer decides: 2 takes the sets for this child, 4 takes them and switches to apply-all, 1
// skips this subtree, and 3 skips it and switches to skip-all. Without services the answer is 1,
// so such children are skipped. No source means go on without copying.
int CTreeWalker::VisitChild(CMemberItem* child, CMemberItem* source, const std::string& path) {
    if (!source) return 1;
    if (child->InheritsSettings()) {
        child->TakeChangedOptions(*source);
        return 1;
    }
    switch (state_) {
    case kAsk: {
        int answer = services_ ? services_->AskPropagate(path) : 1;
        switch (answer) {
        case 2: child->TakeChangedOptions(*source); return 1;
        case 4: child->TakeChangedOptions(*source); state_ = kApplyAll; return 1;
        case 1: return 0;
        case 3: state_ = kSkipAll; return 0;
        default: return 1;
        }
    }
    case kApplyAll: child->TakeChangedOptions(*source); return 1;
    case kSkipAll: return 0;
    default: return 1;
    }
}

int CTreeWalker::GetNodePath(std::string& out, TreeNode node) const {
    if (node == kNoNode) return -607;
    std::vector<std::string> names;
    TreeNode n = node;
    // At most 60 names are collected. A node without an item contributes its tree text.
    for (int level = 0; n != kNoNode && level <= 59; ++level) {
        CMemberItem* item = tree_.ItemOf(n);
        names.push_back(item ? item->GetName() : tree_.Text(n));
        n = tree_.Parent(n);
    }
    out.clear();
    // Names are gathered from the node upwards and joined top first: bob below LAN gives
    // "LAN\bob".
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!out.empty()) out += '\\';
        out += *it;
    }
    return 0;
}

// Every descendant is set to follow its parent. A node's image is refreshed only after its own
// subtree has been marked.
int CTreeWalker::MarkSubtreeFollowing(TreeNode node) {
    std::vector<TreeNode> children = tree_.Children(node);
    for (TreeNode child : children) {
        CMemberItem* item = tree_.ItemOf(child);
        if (item) item->SetInheritsSettings(1);
        if (int r = MarkSubtreeFollowing(child)) return r;
        if (item) tree_.SetImages(child, item->GetImageIndex(), item->GetImageIndex());
    }
    return 0;
}

// An item with a fixed address answers for itself without looking at its children. A user without
// one counts as inside, and a group ORs the results of its children. A node without an item gives
// 0.
int CTreeWalker::CheckSubtreeRanges(TreeNode node, const CMemberItem* reference) const {
    const CMemberItem* item = tree_.ItemOf(node);
    if (!item) return 0;
    if (item->HasFixedAddress()) return item->IsRangeOutside(reference);
    if (item->GetType() == kUserType) return 0;
    int result = 0;
    for (TreeNode child : tree_.Children(node)) result |= CheckSubtreeRanges(child, reference);
    return result;
}

}  // namespace kx
