#include "parallel_packing.h"

#include "platform.h"

namespace {

// How far the workers may run ahead of the entry being written: a few entries per thread,
// so that one slow file does not leave the others idle, and at most this much of listed
// file sizes (a file being packed holds its content and its output, about twice its
// size): the builder's memory stays under about 256 MB whatever the folder. Files up to
// 48 MB are packed two at a time; larger ones one after another.
const size_t ENTRIES_AHEAD_PER_THREAD = 4;
const uint64_t BYTES_AHEAD = uint64_t(96) << 20;
const int THREAD_LIMIT = 64;

struct Slot {
  PackedFile packed;
  bool done;
};

// What the workers and the writing thread share; everything but the slots' contents is
// read and changed with the lock taken. Task i uses slot i % ring.size(), which is free
// since at most ring.size() tasks are claimed and not yet handed on.
struct Crew {
  const std::vector<PackingTask> *tasks;
  int level;
  std::vector<Slot> ring;
  size_t nextClaim;    // the first task nobody has started
  size_t handedOn;     // the tasks before it went to take
  uint64_t bytesAhead;  // listed sizes of the tasks claimed and not handed on
  bool stop;
  // Who sleeps, so that a change wakes the threads only when one of them waits for it.
  int workersWaiting;
  bool writerWaiting;
  WorkLock *lock;
};

uint64_t Weight(const PackingTask &t) { return t.isFile && !t.later ? t.listedSize : 0; }

// The task the writer waits for may always start; later ones within the window.
bool MayClaim(const Crew &c) {
  if (c.stop || c.nextClaim >= c.tasks->size()) return false;
  if (c.nextClaim == c.handedOn) return true;
  return c.nextClaim - c.handedOn < c.ring.size() && c.bytesAhead + Weight((*c.tasks)[c.nextClaim]) <= BYTES_AHEAD;
}

// Claims the next task with the lock taken, packs it without, and marks it done.
void PackNext(Crew &c, FilePacker &packer) {
  size_t i = c.nextClaim++;
  const PackingTask &task = (*c.tasks)[i];
  c.bytesAhead += Weight(task);
  Slot &slot = c.ring[i % c.ring.size()];
  DropLock(c.lock);
  slot.packed.error.clear();
  slot.packed.data.clear();
  slot.packed.deflated = false;
  slot.packed.crc = 0;
  slot.packed.size = 0;
  if (task.isFile && !task.later) PackFile(packer, task.path, task.listedSize, slot.packed);
  TakeLock(c.lock);
  slot.done = true;
  if (c.writerWaiting && i == c.handedOn) WakeAll(c.lock);
}

void Work(void *context) {
  Crew &c = *static_cast<Crew *>(context);
  FilePacker packer;
  StartPacker(packer, c.level);
  TakeLock(c.lock);
  while (!c.stop && c.nextClaim < c.tasks->size()) {
    if (MayClaim(c)) {
      PackNext(c, packer);
    } else {
      c.workersWaiting++;
      WaitForWake(c.lock);
      c.workersWaiting--;
    }
  }
  DropLock(c.lock);
  EndPacker(packer);
}

}  // namespace

bool ChoosePackingThreads(int &threads, std::string &error) {
  std::string given = EnvironmentText("BRIVEL_MAKE_THREADS");
  if (given.empty()) {
    threads = ProcessorCount() < THREAD_LIMIT ? ProcessorCount() : THREAD_LIMIT;
    return true;
  }
  int n = 0;
  bool digits = given.size() <= 2;
  for (char ch : given) {
    digits = digits && ch >= '0' && ch <= '9';
    n = n * 10 + (ch - '0');
  }
  if (!digits || n < 1 || n > THREAD_LIMIT) {
    error = "BRIVEL_MAKE_THREADS must be a whole number from 1 to " + std::to_string(THREAD_LIMIT) + ", not \"" +
            given + "\"";
    return false;
  }
  threads = n;
  return true;
}

bool PackInOrder(const std::vector<PackingTask> &tasks, int level, int threads, TakePacked take, void *context,
                 std::string &error) {
  Crew c;
  c.tasks = &tasks;
  c.level = level;
  c.ring.resize(size_t(threads > 1 ? threads : 1) * ENTRIES_AHEAD_PER_THREAD);
  for (Slot &s : c.ring) s.done = false;
  c.nextClaim = c.handedOn = 0;
  c.bytesAhead = 0;
  c.stop = false;
  c.workersWaiting = 0;
  c.writerWaiting = false;
  c.lock = NewWorkLock();
  // One thread packs everything on its own; more are workers, and this one writes.
  WorkerThreads *workers = StartWorkers(threads > 1 ? threads : 0, Work, &c);
  FilePacker own;
  StartPacker(own, level);

  bool ok = true;
  for (size_t i = 0; ok && i < tasks.size(); i++) {
    Slot &slot = c.ring[i % c.ring.size()];
    TakeLock(c.lock);
    while (!slot.done) {
      // Not started yet (no worker runs, or none has come to it): this thread packs it.
      if (c.nextClaim == i) {
        PackNext(c, own);
      } else {
        c.writerWaiting = true;
        WaitForWake(c.lock);
        c.writerWaiting = false;
      }
    }
    DropLock(c.lock);
    if (!slot.packed.error.empty()) {
      error = slot.packed.error;
      ok = false;
    } else {
      ok = take(context, i, slot.packed, error);
    }
    // The slot's buffer serves its next file; a large one is given back.
    slot.packed.data.clear();
    if (slot.packed.data.capacity() > (size_t(8) << 20)) Bytes().swap(slot.packed.data);
    TakeLock(c.lock);
    slot.done = false;
    c.handedOn = i + 1;
    c.bytesAhead -= Weight(tasks[i]);
    if (c.workersWaiting) WakeAll(c.lock);
    DropLock(c.lock);
  }

  TakeLock(c.lock);
  c.stop = true;
  WakeAll(c.lock);
  DropLock(c.lock);
  JoinWorkers(workers);
  EndPacker(own);
  FreeWorkLock(c.lock);
  return ok;
}
