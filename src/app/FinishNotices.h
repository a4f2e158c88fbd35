// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <functional>

class QEvent;

// Carries the files' finish notices from their threads onto the event loop.
// A notice is a plain event, made and queued by the toolkit, and the
// receiver's work was set on the loop's own thread: nothing the file's
// thread made is read on the loop's, so no hand-over needs a lock of ours.
// Notices posted but not yet run go with this object.
class FinishNotices final : public QObject {
public:
  explicit FinishNotices(std::function<void()> on_notice) : on_notice_(std::move(on_notice)) {}

  // From any thread: `on_notice` runs on the event loop, once per post.
  void post();

protected:
  void customEvent(QEvent *event) override;

private:
  std::function<void()> on_notice_;
};
