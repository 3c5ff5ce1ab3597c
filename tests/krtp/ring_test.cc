#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>

#include "krtp/base/ring.h"

namespace krtp {
namespace {

// Random pushes and pops at both ends, across growth and wrap-around, against a deque; the elements own
// memory, so that one left behind in a slot or taken twice shows under the sanitizers as well.
TEST(RingTest, FollowsADequeAtBothEnds) {
  Ring<std::unique_ptr<int>> ring;
  std::deque<int> model;
  std::minstd_rand random(7);
  for (int step = 0; step < 20000; ++step) {
    const int op = static_cast<int>(random() % 10);
    // Phases that fill and drain, so that the ring grows several times and wraps at every size.
    const bool filling = (step / 500) % 2 == 0;
    if (op < (filling ? 4 : 2)) {
      ring.push_back(std::make_unique<int>(step));
      model.push_back(step);
    } else if (op < (filling ? 6 : 3)) {
      ring.push_front(std::make_unique<int>(-step));
      model.push_front(-step);
    } else if (!model.empty() && op < 8) {
      EXPECT_EQ(*ring.front(), model.front());
      ring.pop_front();
      model.pop_front();
    } else if (!model.empty()) {
      EXPECT_EQ(*ring.back(), model.back());
      ring.pop_back();
      model.pop_back();
    }
    ASSERT_EQ(ring.size(), model.size());
    if (step % 97 == 0) {
      for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(*ring[i], model[i]) << "step " << step;
    }
  }
  EXPECT_GE(ring.capacity(), 64u);
}

TEST(RingTest, EraseIfKeepsOrderAndSwapKeepsStores) {
  Ring<std::unique_ptr<int>> ring;
  for (int i = 0; i < 10; ++i) ring.push_front(std::make_unique<int>(9 - i));  // wraps at once
  for (int i = 10; i < 20; ++i) ring.push_back(std::make_unique<int>(i));
  std::vector<int> removed;
  ring.EraseIf([&](std::unique_ptr<int>& v) {
    if (*v % 3 != 0) return false;
    removed.push_back(*v);
    v.reset();
    return true;
  });
  EXPECT_EQ(removed, (std::vector<int>{0, 3, 6, 9, 12, 15, 18}));
  ASSERT_EQ(ring.size(), 13u);
  std::vector<int> left;
  for (size_t i = 0; i < ring.size(); ++i) left.push_back(*ring[i]);
  EXPECT_EQ(left, (std::vector<int>{1, 2, 4, 5, 7, 8, 10, 11, 13, 14, 16, 17, 19}));

  // A swap hands over the store: the emptied ring keeps the other's capacity for its next elements.
  Ring<std::unique_ptr<int>> other;
  const size_t capacity = ring.capacity();
  other.swap(ring);
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(other.size(), 13u);
  other.clear();
  ring.swap(other);
  EXPECT_EQ(ring.capacity(), capacity);
  EXPECT_EQ(other.capacity(), 0u);
}

}  // namespace
}  // namespace krtp
