// The item tree: a headless model of the directory's tree (the corporate entry, groups below it, users
// below groups). Each node carries its item, the node text (a user's name; a group's or corporate
// entry's name after one blank) and the item's image. Siblings are kept sorted by text, compared
// case-insensitively byte by byte (equal texts keep their insertion order). The console shows this
// model; its settings-page nodes live in a model of their own.
//
// Node handles are opaque and never reused, so a stale handle reads as "no node" instead of pointing
// at another node. The model has no lock of its own: the item store guards it with its store lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kx {

class CMemberItem;

using TreeNode = uint32_t;  // 0 = no node
inline constexpr TreeNode kNoNode = 0;

class ItemTree {
public:
    // Inserts a node sorted among the children of `parent` (kNoNode: the top level). Returns the new
    // node, or kNoNode when the parent does not exist or the tree is full.
    TreeNode InsertSorted(TreeNode parent, const std::string& text, int image, int selectedImage,
                          CMemberItem* item);
    // Removes a node with its subtree; false when it does not exist.
    bool DeleteNode(TreeNode node);
    void DeleteAll();

    bool Exists(TreeNode node) const { return nodes_.count(node) != 0; }
    TreeNode FirstTopLevel() const { return top_.empty() ? kNoNode : top_.front(); }
    const std::vector<TreeNode>& TopLevel() const { return top_; }
    TreeNode Parent(TreeNode node) const;
    TreeNode FirstChild(TreeNode node) const;
    TreeNode NextSibling(TreeNode node) const;
    const std::vector<TreeNode>& Children(TreeNode node) const;
    bool HasChildren(TreeNode node) const { return !Children(node).empty(); }
    size_t Count() const { return nodes_.size(); }

    // The node's item, or null when the node cannot be read.
    CMemberItem* ItemOf(TreeNode node) const;
    std::string Text(TreeNode node) const;
    int Image(TreeNode node) const;
    int SelectedImage(TreeNode node) const;
    void SetText(TreeNode node, const std::string& text);
    void SetImages(TreeNode node, int image, int selectedImage);

    TreeNode Selected() const { return Exists(selected_) ? selected_ : kNoNode; }
    void Select(TreeNode node) { selected_ = node; }

    // Pre-order over every node (all top-level subtrees in order). The visitor gets node and depth and
    // returns false to stop.
    void WalkPreOrder(const std::function<bool(TreeNode, int depth)>& visit) const;

    // Tests may cap the number of nodes to make insertion fail.
    void SetCapacity(size_t capacity) { capacity_ = capacity; }

private:
    struct Node {
        std::string text;
        int image = 0;
        int selectedImage = 0;
        CMemberItem* item = nullptr;
        TreeNode parent = kNoNode;
        std::vector<TreeNode> children;
    };
    std::vector<TreeNode>& SiblingsOf(TreeNode parent);
    bool Walk(TreeNode node, int depth, const std::function<bool(TreeNode, int)>& visit) const;

    std::unordered_map<TreeNode, Node> nodes_;
    std::vector<TreeNode> top_;
    TreeNode next_ = 1;
    TreeNode selected_ = kNoNode;
    size_t capacity_ = SIZE_MAX;
};

}  // namespace kx
