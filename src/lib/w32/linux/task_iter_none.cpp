// The task iterator where the build had no BPF tool chain (libbpf and clang).
#include "w32/linux/task_iter.h"

namespace px::w32::proc {

std::unique_ptr<TaskIterator> TaskIterator::Load(std::string* why) {
  *why = "the agent was built without BPF support";
  return nullptr;
}

}  // namespace px::w32::proc
