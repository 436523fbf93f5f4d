// Walks over a subtree of the item tree: pushes changed option sets down to the items that follow their
// parent (asking before overwriting an item with settings of its own), passes an item's enabled state
// down and checks address ranges against a subtree. Created on the stack by the store and the console.
#pragma once
#include <string>

#include "directory/item_tree.h"

namespace kx {

class CMemberItem;
class DirectoryServices;

class CTreeWalker {
public:
    // Answer modes of the walk's question.
    enum State { kAsk = 1, kApplyAll = 2, kSkipAll = 3 };

    CTreeWalker(ItemTree& tree, CMemberItem* item, TreeNode start, DirectoryServices* services);
    virtual ~CTreeWalker() = default;

    int SetStartNode(TreeNode node);
    // When the start item carries a changed mark, every child subtree takes its marked sets; then the
    // marks are cleared. A zero node or item keeps the stored one.
    int PropagateChanges(TreeNode node = kNoNode, CMemberItem* item = nullptr);
    // Asks 1211 + name + 1214 (caption 1236, OK/Cancel); on OK every item below takes the item's full
    // sets and follows its parent from then on.
    int ConfirmAndPropagate(TreeNode node = kNoNode, CMemberItem* item = nullptr);
    // The node's item takes all settings of its parent's item; -1 without a parent.
    int InheritFromParent(TreeNode node = kNoNode);
    // Every item below the node: disabled-ancestor count -1 when enabled, +1 when not; image updated.
    int SetSubtreeEnabled(TreeNode node, int enabled);
    int WalkChildren(TreeNode node, CMemberItem* item);
    // 1 to go on into the child's subtree, 0 to skip it.
    int VisitChild(CMemberItem* child, CMemberItem* source, const std::string& path);
    // Names from the top item down to the node, joined by "\"; -607 for no node.
    int GetNodePath(std::string& out, TreeNode node) const;
    int MarkSubtreeFollowing(TreeNode node);
    // Non-zero when an item of the subtree with a fixed address or range lies outside the reference.
    int CheckSubtreeRanges(TreeNode node, const CMemberItem* reference) const;

    int GetState() const { return state_; }

private:
    int state_ = kAsk;
    TreeNode start_;
    ItemTree& tree_;
    CMemberItem* source_;
    DirectoryServices* services_;
};

}  // namespace kx
