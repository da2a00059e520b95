// Orderings of test atoms: by expected duration, longest first, or by name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "timings/timings.h"

namespace timings {

struct WeightedItem {
  std::string item;
  int64_t weight = 0;
};

// An ordering of a list of items, fixed when the sorter is made.
class Sorter {
 public:
  struct Options {
    std::vector<std::string> items;
    const TestTimings* test_timings = nullptr;  // none: order by name
  };

  virtual ~Sorter() = default;

  // ByWeight by TimeFor of the options' timings when there are timings, else Alphabetical. The
  // sorter keeps its own copy of the timings.
  static std::unique_ptr<Sorter> New(Options options);

  // The items in this sorter's order with their weights.
  virtual base::Result<std::vector<WeightedItem>> SortedItems() const = 0;
};

// Byte-wise ascending; every weight is 1. Never fails.
class Alphabetical : public Sorter {
 public:
  explicit Alphabetical(std::vector<std::string> items) : items_(std::move(items)) {}
  base::Result<std::vector<WeightedItem>> SortedItems() const override;

 private:
  std::vector<std::string> items_;
};

// Heaviest first; items of equal weight keep their input order. Fails with the first error of
// the weight function (called once per item, in input order).
class ByWeight : public Sorter {
 public:
  using WeightFunc = std::function<base::Result<int64_t>(std::string_view)>;

  // weight must not be empty.
  ByWeight(std::vector<std::string> items, WeightFunc weight)
      : items_(std::move(items)), weight_(std::move(weight)) {}
  base::Result<std::vector<WeightedItem>> SortedItems() const override;

 private:
  std::vector<std::string> items_;
  WeightFunc weight_;
};

}  // namespace timings
