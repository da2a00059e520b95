/*
 * Exercises propagation, deadlines, detaching and sleeping through the public interface, with real
 * clocks and short sleeps. Time limits are kept loose, so that a slow machine does not fail the
 * tests.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelPropagatesToChildrenNotParents) {
  Context root = Context::Background();
  auto [parent, cancel_parent] = WithCancel(root);
  auto [child, cancel_child] = WithCancel(parent);
  EXPECT_FALSE(child.Done());
  cancel_parent();
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err(), kCanceled);
  EXPECT_FALSE(root.Done());
  cancel_parent();  // twice is harmless
  cancel_child();
  EXPECT_EQ(parent.Err(), kCanceled);
}

TEST(ContextTest, DeadlineExceeded) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1ms);
  // Sleeps past the 1ms deadline, so expiry is seen by polling alone, before any cancel.
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ctx.Err(), kDeadlineExceeded);
  cancel();  // after expiry the reason stays the deadline
  EXPECT_EQ(ctx.Err(), kDeadlineExceeded);
  auto [later, cancel_later] = WithTimeout(Context::Background(), 1h);
  ASSERT_TRUE(later.Deadline().has_value());
  // A minute of slack covers the time between creating the context and this check.
  EXPECT_GT(*later.Deadline(), Context::Clock::now() + 59min);
  cancel_later();
  EXPECT_EQ(later.Err(), kCanceled);
}

TEST(ContextTest, WithoutCancelKeepsValuesOnly) {
  // Only the address of kKey serves as the key; its value is not used.
  static const int kKey = 0;
  Context root = Context::Background().WithValue(&kKey, std::make_shared<int>(7));
  auto [ctx, cancel] = WithTimeout(root, 1h);
  Context detached = WithoutCancel(ctx);
  cancel();
  EXPECT_TRUE(ctx.Done());
  EXPECT_FALSE(detached.Done());
  EXPECT_FALSE(detached.Deadline().has_value());
  ASSERT_NE(detached.Value(&kKey), nullptr);
  EXPECT_EQ(*static_cast<const int*>(detached.Value(&kKey).get()), 7);
}

TEST(ContextTest, SleepForWakesOnCancel) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The init-capture is needed because C++17 lambdas cannot capture a structured binding by name.
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  const auto start = Context::Clock::now();
  EXPECT_EQ(ctx.SleepFor(1h), kCanceled);
  // Far above the 10ms cancel yet far below the full hour, so only an early wake passes.
  EXPECT_LT(Context::Clock::now() - start, 10min);
  t.join();
  EXPECT_TRUE(Context::Background().SleepFor(1ms).ok());
}

}  // namespace
}  // namespace base
