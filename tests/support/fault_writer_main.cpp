// Writes noisy frames into one file until the writer reports a failure,
// as the program would under a file-size limit: run by the writer tests in
// a child process whose limit they set.
//
//   orvanta-fault-writer PATH WIDTH HEIGHT MAX_FRAMES direct|async
//
// Prints "frames=N failed=0|1", then the user's line for a failure, and
// exits 0 once the writer has reported a failure, 2 when all frames were
// written without one, 1 when the file did not open.
//
//   orvanta-fault-writer records
//
// Makes the records folder of the working directory and nothing else.
#include "recording/AsyncFrameWriter.h"
#include "recording/FileSizeLimit.h"
#include "recording/Mp4FragmentWriter.h"
#include "recording/RecordsFolder.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char **argv) {
  // orvanta-fault-writer records: makes the records folder and nothing else.
  if (argc == 2 && std::string(argv[1]) == "records")
    return RecordsFolder().ensure_exists() ? 0 : 1;
  if (argc != 6)
    return 64;
  ignore_file_size_signal();
  const std::string path = argv[1];
  const cv::Size size(std::atoi(argv[2]), std::atoi(argv[3]));
  const int max_frames = std::atoi(argv[4]);
  std::unique_ptr<FrameWriter> writer = std::make_unique<Mp4FragmentWriter>();
  if (std::string(argv[5]) == "async")
    writer = std::make_unique<AsyncFrameWriter>(std::move(writer));
  if (writer->open(path, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 20.0, size) !=
      FrameWriter::OpenResult::opened)
    return 1;
  cv::RNG random(7);
  cv::Mat frame(size, CV_8UC3);
  int frames = 0;
  for (; frames < max_frames && !writer->failed(); ++frames) {
    random.fill(frame, cv::RNG::UNIFORM, 0, 256);
    writer->write(frame, 1);
  }
  writer->release();
  const bool failed = writer->failed();
  std::printf("frames=%d failed=%d\n", frames, failed ? 1 : 0);
  if (failed)
    std::printf("%s\n", write_failure_line(writer->failure()).c_str());
  return failed ? 0 : 2;
}
