/*
 * Forks a child, lets a callback narrow the child's rights, runs the work there and hands its exit
 * status to the parent. Because the restriction starts after the fork, the test process keeps its
 * own rights. The two entry points differ only in their callback: one installs a seccomp filter,
 * the other clears effective capabilities.
 */
#include "common/restricted_child.h"

#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

namespace yorl::testing {
namespace {

int run_in_child(const std::function<bool()>& restrict, const std::function<int()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!restrict()) ::_exit(kUnsupported);
    ::_exit(work());
  }
  int status = 0;
  // A failed fork or wait, or a child ended by a signal, gives -1, which no exit status (0 to 255)
  // can equal.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

int run_without_hard_links(const std::function<int()>& work) {
  return run_in_child(
      [] {
        // Either match jumps to the last instruction, the EPERM return; other system calls fall
        // through to ALLOW.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef __NR_link
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 2, 0),
#else
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 2, 0),
#endif
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // Without privilege the kernel accepts a filter only once no_new_privs is set, so that
        // call comes first.
        return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
               ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
      },
      work);
}

int run_with_file_permissions(const std::function<int()>& work) {
  return run_in_child(
      [] {
        if (::geteuid() != 0) return true;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) return false;
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
          data[capability / 32].effective &= ~(1u << (capability % 32));
        }
        return ::syscall(SYS_capset, &header, data) == 0;
      },
      work);
}

}  // namespace yorl::testing
