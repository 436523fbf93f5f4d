/*
 * Keeps the directory tree as a map from handle to node, plus ordered child lists. Each node
 * stores its parent's handle, and its parent, or top_ at the top level, holds the sibling handles
 * in sorted order. A lookup with a handle that is not in the map answers kNoNode, null, empty text
 * or zero instead of failing. Deleting removes the whole subtree and clears the selection when it
 * lay inside it; the walkers visit in pre-order with depths.
 */
#include "directory/item_tree.h"

#include <algorithm>

#include "directory/address_util.h"

namespace kx {

namespace {
const std::vector<TreeNode> kNoChildren;
}

std::vector<TreeNode>& ItemTree::SiblingsOf(TreeNode parent) {
    // at() throws for an unknown parent; InsertSorted checks that the parent exists before calling
    // this.
    return parent == kNoNode ? top_ : nodes_.at(parent).children;
}

TreeNode ItemTree::InsertSorted(TreeNode parent, const std::string& text, int image, int selectedImage,
                                CMemberItem* item) {
    if (parent != kNoNode && !Exists(parent)) return kNoNode;
    if (nodes_.size() >= capacity_) return kNoNode;
    // Handles come from a counter that starts at 1, so 0 always stays kNoNode.
    TreeNode id = next_++;
    Node n;
    n.text = text;
    n.image = image;
    n.selectedImage = selectedImage;
    n.item = item;
    n.parent = parent;
    std::vector<TreeNode>& sib = SiblingsOf(parent);
    // The new node goes before the first sibling whose text is greater, so equal texts land after
    // existing ones. For example, "b" among "a", "B", "c" goes after "B".
    auto at = std::find_if(sib.begin(), sib.end(), [&](TreeNode other) {
        return dir::CompareNoCase(nodes_.at(other).text, text) > 0;
    });
    sib.insert(at, id);
    nodes_.emplace(id, std::move(n));
    return id;
}

bool ItemTree::DeleteNode(TreeNode node) {
    auto it = nodes_.find(node);
    if (it == nodes_.end()) return false;
    // The children are copied because each recursive delete erases itself from this list.
    std::vector<TreeNode> children = it->second.children;
    for (TreeNode c : children) DeleteNode(c);
    std::vector<TreeNode>& sib = SiblingsOf(it->second.parent);
    sib.erase(std::remove(sib.begin(), sib.end(), node), sib.end());
    nodes_.erase(node);
    if (selected_ == node) selected_ = kNoNode;
    return true;
}

void ItemTree::DeleteAll() {
    nodes_.clear();
    top_.clear();
    selected_ = kNoNode;
}

TreeNode ItemTree::Parent(TreeNode node) const {
    auto it = nodes_.find(node);
    return it == nodes_.end() ? kNoNode : it->second.parent;
}

const std::vector<TreeNode>& ItemTree::Children(TreeNode node) const {
    if (node == kNoNode) return top_;
    auto it = nodes_.find(node);
    return it == nodes_.end() ? kNoChildren : it->second.children;
}

TreeNode ItemTree::FirstChild(TreeNode node) const {
    if (node == kNoNode) return kNoNode;
    const auto& c = Children(node);
    return c.empty() ? kNoNode : c.front();
}

TreeNode ItemTree::NextSibling(TreeNode node) const {
    auto it = nodes_.find(node);
    if (it == nodes_.end()) return kNoNode;
    const std::vector<TreeNode>& sib = it->second.parent == kNoNode ? top_ : nodes_.at(it->second.parent).children;
    // A linear search finds the node among its siblings to step to the next one.
    auto pos = std::find(sib.begin(), sib.end(), node);
    return pos == sib.end() || pos + 1 == sib.end() ? kNoNode : *(pos + 1);
}

CMemberItem* ItemTree::ItemOf(TreeNode node) const {
    auto it = nodes_.find(node);
    return it == nodes_.end() ? nullptr : it->second.item;
}

std::string ItemTree::Text(TreeNode node) const {
    auto it = nodes_.find(node);
    return it == nodes_.end() ? std::string() : it->second.text;
}

int ItemTree::Image(TreeNode node) const {
    auto it = nodes_.find(node);
    return it == nodes_.end() ? 0 : it->second.image;
}

int ItemTree::SelectedImage(TreeNode node) const {
    auto it = nodes_.find(node);
    return it == nodes_.end() ? 0 : it->second.selectedImage;
}

void ItemTree::SetText(TreeNode node, const std::string& text) {
    auto it = nodes_.find(node);
    if (it != nodes_.end()) it->second.text = text;
}

void ItemTree::SetImages(TreeNode node, int image, int selectedImage) {
    auto it = nodes_.find(node);
    if (it == nodes_.end()) return;
    it->second.image = image;
    it->second.selectedImage = selectedImage;
}

bool ItemTree::Walk(TreeNode node, int depth, const std::function<bool(TreeNode, int)>& visit) const {
    // A false from the visitor stops the whole walk, not just this subtree.
    if (!visit(node, depth)) return false;
    for (TreeNode c : Children(node))
        if (!Walk(c, depth + 1, visit)) return false;
    return true;
}

void ItemTree::WalkPreOrder(const std::function<bool(TreeNode, int depth)>& visit) const {
    for (TreeNode t : top_)
        if (!Walk(t, 0, visit)) return;
}

}  // namespace kx
