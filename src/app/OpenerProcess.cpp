// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/OpenerProcess.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

namespace {

// posix_spawnp with standard input, output and error on /dev/null, no other
// descriptor, and every
// signal as a new program expects it (we ignore SIGXFSZ, say); 0 on failure.
pid_t spawn_quietly(const QString &program, const QStringList &arguments) {
  std::vector<QByteArray> owned{program.toLocal8Bit()};
  for (const QString &argument : arguments)
    owned.push_back(argument.toLocal8Bit());
  std::vector<char *> argv;
  for (QByteArray &text : owned)
    argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attributes);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    posix_spawn_file_actions_addopen(&files, fd, "/dev/null",
                                     fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  // Nothing else of ours goes with it: a camera's descriptor (OpenCV opens
  // the device without close-on-exec), a lock, the records folder. The file
  // manager the opener starts outlives us, and would otherwise keep the
  // camera's light on and the videos stick from unmounting.
  posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &files, &attributes, argv.data(), environ) != 0)
    pid = 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

void answer_later(OpenerProcess::Done done, bool succeeded) {
  QTimer::singleShot(0, QCoreApplication::instance(),
                     [done = std::move(done), succeeded] { done(succeeded); });
}

} // namespace

void OpenerProcess::start(const QString &program, const QStringList &arguments, Done done) {
  const pid_t pid = spawn_quietly(program, arguments);
  if (pid <= 0) {
    answer_later(std::move(done), false);
    return;
  }
  // The process's own descriptor becomes readable when it ends, so the event
  // loop hears of it without a SIGCHLD handler or a thread. (The system call
  // itself: glibc 2.36's <sys/pidfd.h> does not declare pidfd_open for C++.)
  const int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pid_fd < 0) {
    // A kernel before 5.3: the exit can't be watched. It was started, which
    // is all that can be told; it is reaped when we end.
    answer_later(std::move(done), true);
    return;
  }
  // Owned by the application object, which outlives the window that asked;
  // it deletes itself once the opener has ended.
  new OpenerProcess(pid, pid_fd, std::move(done));
}

OpenerProcess::OpenerProcess(pid_t pid, int pid_fd, Done done)
    : QObject(QCoreApplication::instance()), pid_(pid), pid_fd_(pid_fd), done_(std::move(done)) {
  notifier_ = new QSocketNotifier(pid_fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &OpenerProcess::reap);
}

OpenerProcess::~OpenerProcess() { ::close(pid_fd_); }

void OpenerProcess::reap() {
  int status = 0;
  const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
  if (reaped == 0)
    return; // not ended after all
  notifier_->setEnabled(false);
  const bool succeeded = reaped == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  done_(succeeded);
  deleteLater();
}
