// A table of records named by ids that stay unique across reuse of a slot, for the objects a
// backend's waiter watches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/queue.h"

namespace platform::common {

// The records of one kind of object a backend watches (sockets, streams), by id: slot index + 1
// in the low half of `Id` and the slot's generation in the high half, so that a note queued for a
// closed object never reaches a later one in the same slot (until the generation wraps, which a
// 16-bit half makes 65536 reuses of one slot). `Record` has `bool used` and `uint32_t
// generation`. Lock held.
template <class Record, class Id = uint64_t>
class SlotTable {
 public:
  static constexpr unsigned kHalfBits = sizeof(Id) * 4;
  static constexpr Id kHalfMask = (Id{1} << kHalfBits) - 1;

  Record* Find(Id id) {
    const Id index = id & kHalfMask;
    if (index == 0 || index > slots_.size()) return nullptr;
    Record& record = slots_[static_cast<size_t>(index - 1)];
    return record.used && (record.generation & kHalfMask) == (id >> kHalfBits) ? &record : nullptr;
  }
  // Invalidates Record pointers. 0 when the table is full (only a 16-bit half can be).
  Id Add(const Record& record) {
    size_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      index = slots_.size();
      if (index + 1 > kHalfMask) return 0;
      slots_.emplace_back();
    }
    const uint32_t generation = slots_[index].generation;
    slots_[index] = record;
    slots_[index].used = true;
    slots_[index].generation = generation;
    return static_cast<Id>(((Id{generation} & kHalfMask) << kHalfBits) | (index + 1));
  }
  // `id` must be found.
  void Remove(Id id) {
    Record& record = *Find(id);
    const uint32_t next_generation = record.generation + 1;
    record = Record{};
    record.generation = next_generation;
    free_.push_back(static_cast<size_t>((id & kHalfMask) - 1));
  }

 private:
  std::vector<Record> slots_;
  std::vector<size_t> free_;
};

// The object that a notification queued under `id` is for, as the owner's pump dispatches it:
// the `object` of the record in `kTable()` (a SlotTable's accessor), looked up under the lock
// after `taken` has seen the record; nullptr once the object closed after the note was queued.
// The caller runs the object's handler without the lock, so that the handler may call again.
template <auto kTable, class Taken>
auto NotedObject(uintptr_t id, Taken taken) {
  std::lock_guard<std::mutex> lock(CoreLock());
  auto* record = kTable().Find(id);
  if (record == nullptr) return decltype(record->object){};
  taken(*record);
  return record->object;
}

template <auto kTable>
auto NotedObject(uintptr_t id) {
  return NotedObject<kTable>(id, [](const auto&) {});
}

}  // namespace platform::common
