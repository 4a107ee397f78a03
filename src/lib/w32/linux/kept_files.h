#pragma once
// Which per-process files the process table keeps open from one pass to the next, by a budget
// of kernel memory.
//
// A kept /proc file is read again with one pread instead of an open, a read and a close: about
// 2.7 us less CPU per file and pass (3.1 for stat, 2.6 for statm, 2.8 for io, measured on a
// 15-core VM). While it is open it pins kernel memory that the agent's resident size does not
// show: the read buffer the kernel allocates at the first read (a 4 KiB page, held until the
// close) and the file's own records, 4,456 bytes in all (bench/ps/kept_file_memory measures
// them). So the table keeps what a fixed amount of that memory buys, not what the open-file
// limit would allow.
//
// Every process keeps its stat file first: it is the one read when a process is opened, and
// its failing read is what tells that a kept process has ended, so the other kept files of a
// process never outlive the check. The room the budget leaves past one file per process goes
// to the statm and io files, first come, first served, and is taken back file by file, as
// their holders are read, when more processes need their first.

#include <cstddef>

namespace px::w32::proc {

// Kernel memory pinned by one kept, once-read /proc file: its 4,096-byte read buffer, the open
// file (192 bytes), its seq_file (112) and the small operation and security records (56).
inline constexpr std::size_t kKernelBytesPerKeptFile = 4456;

// The kernel memory kept files may pin: 8 MiB, about 1,880 files. The agent's own peak resident
// memory measured 6.2 MiB with 1,000 processes beside a bare host and 10,000 TCP connection
// rows, and 9.2 MiB with 10,000 processes; with the kept files on top it stays within 16 MiB
// in the first case and within 24 MiB in the second. That keeps the stat file of every process
// up to 1,880 processes and all three files up to about 620.
inline constexpr std::size_t kKeptFileMemoryBudget = std::size_t{8} << 20;

// Files kept in all: what the memory budget buys, and never more than half the open-file limit
// (openFileLimit, 0 when there is none), which leaves the rest of the process its descriptors.
std::size_t KeptFileLimit(std::size_t memoryBudget, std::size_t openFileLimit);

// The table's kept files at one moment.
struct KeptFiles {
  std::size_t limit = 0;      // files that may be kept in all
  std::size_t processes = 0;  // processes the table knows of
  std::size_t first = 0;      // processes that keep their first file
  std::size_t more = 0;       // second and third files kept, over all processes
};

// How many of its files (0 to wants, in the order stat, statm, io) a process that holds
// `holds` of them keeps from now on.
std::size_t FilesToKeep(const KeptFiles& kept, std::size_t holds, std::size_t wants);

}  // namespace px::w32::proc
