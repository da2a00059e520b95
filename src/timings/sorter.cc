/*
 * Orders test items for a caller that needs them by weight or by name. Sorter::New picks the
 * ordering from whether timings are given, and SortedItems builds a fresh list on each call,
 * leaving the stored items as they were.
 */
#include "timings/sorter.h"

#include <algorithm>
#include <utility>

namespace timings {

std::unique_ptr<Sorter> Sorter::New(Options options) {
  if (options.test_timings == nullptr) {
    return std::make_unique<Alphabetical>(std::move(options.items));
  }
  // The copy frees the sorter from the lifetime of the caller's timings. Copies of the lambda,
  // which std::function may make, share this one object.
  auto timings = std::make_shared<const TestTimings>(*options.test_timings);
  return std::make_unique<ByWeight>(
      std::move(options.items),
      [timings](std::string_view item) -> base::Result<int64_t> { return timings->TimeFor(item); });
}

base::Result<std::vector<WeightedItem>> Alphabetical::SortedItems() const {
  std::vector<WeightedItem> sorted;
  sorted.reserve(items_.size());
  for (const std::string& item : items_) sorted.push_back(WeightedItem{item, 1});
  // std::string compares bytes as unsigned char, like memcmp.
  std::sort(sorted.begin(), sorted.end(),
            [](const WeightedItem& a, const WeightedItem& b) { return a.item < b.item; });
  return sorted;
}

base::Result<std::vector<WeightedItem>> ByWeight::SortedItems() const {
  std::vector<WeightedItem> sorted;
  sorted.reserve(items_.size());
  for (const std::string& item : items_) {
    base::Result<int64_t> weight = weight_(item);
    // One failing weight gives up the whole list; no partial order is returned.
    if (!weight.ok()) return weight.error();
    sorted.push_back(WeightedItem{item, *weight});
  }
  // The sort must be stable to keep ties in input order: a, b, c with weights 5, 9, 5 become b, a,
  // c.
  std::stable_sort(sorted.begin(), sorted.end(), [](const WeightedItem& a, const WeightedItem& b) {
    return a.weight > b.weight;
  });
  return sorted;
}

}  // namespace timings
