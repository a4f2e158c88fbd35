#include "app/Platform.h"

#include "cameras/CaptureThread.h"
#include "cameras/SameThreadFeed.h"
#include "recording/AsyncFrameWriter.h"
#include "recording/Mp4FragmentWriter.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <chrono>

Clock Platform::wall_clock() {
  return [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
}

Clock Platform::monotonic_clock() {
  return [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

FeedFactory Platform::threaded_feed_factory() {
  return [](OpenedCapture opened, CameraSource source,
            SecondsClock clock) -> std::unique_ptr<CameraFeed> {
    return std::make_unique<CaptureThread>(std::move(opened), std::move(source), std::move(clock));
  };
}

FeedFactory Platform::same_thread_feed_factory() {
  return [](OpenedCapture opened, CameraSource source,
            SecondsClock clock) -> std::unique_ptr<CameraFeed> {
    return std::make_unique<SameThreadFeed>(std::move(opened), std::move(source), std::move(clock));
  };
}

WriterFactory Platform::background_writer_factory(EncodeTimer encode_timer) {
  return [encode_timer] {
    return std::make_unique<AsyncFrameWriter>(std::make_unique<Mp4FragmentWriter>(encode_timer));
  };
}

WriterFactory Platform::same_thread_writer_factory(EncodeTimer encode_timer) {
  return [encode_timer] { return std::make_unique<Mp4FragmentWriter>(encode_timer); };
}

std::function<bool(const QString &)> Platform::desktop_folder_opener() {
  return [](const QString &folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath()));
  };
}
