// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/Mp4Remuxer.h"

#include "recording/LiveRecordings.h"
#include "recording/Mp4BoxReader.h"
#include "recording/RecordNaming.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>

namespace {

// FFmpeg's MP4 reader sizes its tables by the counts a file claims: a
// fragment claiming 80 million samples makes it ask for gigabytes. Before
// it reads the file, the counts are checked here with the bounded box
// reader: every table's entries fit in its own bytes, and the samples
// claimed in all add up to no more than the writer wrote.
struct Table {
  const char *type;
  std::uint64_t entry_bytes; // 0: sample counts (stsz, trun), checked in sum
};
constexpr Table tables[] = {{"stts", 8}, {"stsc", 12}, {"stco", 4}, {"co64", 8},
                            {"ctts", 8}, {"stss", 4},  {"stsz", 0}, {"trun", 0}};

bool counts_fit(Mp4BoxReader &reader, Mp4BoxReader::Level level, long long packets,
                std::uint64_t &samples) {
  static constexpr const char *containers[] = {"moov", "trak", "mdia", "minf",
                                               "stbl", "moof", "traf"};
  const auto is_container = [](const Mp4BoxReader::Box &box) {
    return std::any_of(std::begin(containers), std::end(containers),
                       [&box](const char *type) { return box.is(type); });
  };
  Mp4BoxReader::Box box;
  for (;;) {
    const Mp4BoxReader::Step step = level.next(box);
    if (step == Mp4BoxReader::Step::end)
      return true;
    // FFmpeg reads as much of a cut-short box as there is: one that holds
    // tables is not looked into here, so the file is not handed over.
    if (step == Mp4BoxReader::Step::cut_short)
      return !is_container(box);
    if (step != Mp4BoxReader::Step::box)
      return level.depth() == 0; // a torn end of the file is the reader's to meet
    for (const Table &table : tables) {
      if (!box.is(table.type))
        continue;
      // Version and flags, then the count (stsz: the common size first).
      const std::uint64_t at = box.payload() + (box.is("stsz") ? 8 : 4);
      std::uint32_t count = 0;
      if (box.end() < at + 4 || !reader.read_u32(at, count))
        return false;
      if (table.entry_bytes == 0)
        samples += count;
      else if (count * table.entry_bytes > box.end() - at - 4)
        return false;
    }
    if (samples > static_cast<std::uint64_t>(packets))
      return false;
    if (is_container(box) && !counts_fit(reader, reader.inside(box, level), packets, samples))
      return false;
  }
}

// Room for the index: a fixed part (headers, sample description, metadata)
// and, per packet, the most each table can take (time, size, chunk, offset,
// sync entries). What is left over stays as a "free" box after the index.
constexpr long long index_fixed_bytes = 4096;
constexpr long long index_bytes_per_packet = 36;

} // namespace

Mp4Remuxer::Outcome Mp4Remuxer::replace_source(const Contents &contents) {
  // Where the file is now: the copy is made beside it.
  if (!source_.locate())
    return source_.last_error() == ENOENT ? Outcome::source_removed : Outcome::kept_source;
  if (!create_copy(source_.path()))
    return Outcome::kept_source;
  if (!leaves_room_for_live_recordings()) {
    copy_.remove();
    return Outcome::kept_source_for_room;
  }
  // A copy that lost a packet on the way (a fragment the reader could not
  // see, say) is worse than the original: it does not replace it.
  const bool copied = claims_no_more_than(contents.packets) && open_input() &&
                      open_output(contents) && copy_packets() &&
                      packets_copied_ == contents.packets;
  input_.reset();
  output_.reset();
  const bool durable = copied && copy_.sync_data();
  under_way_.end(); // written: it needs no more room
  if (!durable) {
    copy_.remove();
    return Outcome::kept_source;
  }
  return put_copy_in_place();
}

bool Mp4Remuxer::leaves_room_for_live_recordings() {
  // The copy takes about the source's size; a source that can't say is
  // taken at its word later: a write that finds the disk full fails the
  // copy alone.
  const std::int64_t size = source_.size();
  return size < 0 || under_way_.begin(size, copy_.descriptor());
}

Mp4Remuxer::Outcome Mp4Remuxer::put_copy_in_place() {
  const std::string temporary_folder = DurableFile::folder_of(copy_.path());
  switch (source_.replace_with(copy_)) {
  case DurableFile::Replacement::replaced:
    break;
  case DurableFile::Replacement::original_gone:
    copy_.remove();
    return Outcome::source_removed;
  case DurableFile::Replacement::failed:
    copy_.remove();
    return Outcome::kept_source;
  }
  // The copy is the recording now: whatever happens from here is reported,
  // nothing is undone. The temporary's folder differs when the user moved
  // the file to another folder during the copy.
  const bool durable = source_.sync_own_folder();
  const int error = source_.last_error();
  if (temporary_folder != DurableFile::folder_of(source_.path()))
    DurableFile::sync_folder(temporary_folder);
  if (durable)
    return Outcome::replaced;
  error_ = AVERROR(error != 0 ? error : EIO);
  return Outcome::replaced_not_durable;
}

bool Mp4Remuxer::create_copy(const std::string &path) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < temporary_names; ++attempt) {
    const std::string temporary =
        DurableFile::folder_of(path) + "/" + record_naming::partial_name(name, attempt);
    switch (copy_.create(temporary)) {
    case DurableFile::Creation::created:
      return true;
    case DurableFile::Creation::name_taken:
      continue; // someone else's, or a live copy of another instance
    case DurableFile::Creation::failed:
      return false;
    }
  }
  return false;
}

bool Mp4Remuxer::claims_no_more_than(long long packets) {
  const std::int64_t size = source_.size();
  if (size < 0)
    return false;
  Mp4BoxReader reader(
      [this](std::uint64_t offset, void *out, std::size_t count) {
        return source_.read_at(static_cast<std::int64_t>(offset), out, count) ==
               static_cast<std::int64_t>(count);
      },
      static_cast<std::uint64_t>(size));
  std::uint64_t samples = 0;
  return counts_fit(reader, reader.top(), packets, samples);
}

bool Mp4Remuxer::open_input() {
  input_io_ = std::make_unique<FileIoContext>(source_, FileIoContext::Direction::read);
  AVFormatContext *context = avformat_alloc_context();
  if (context == nullptr || input_io_->get() == nullptr) {
    avformat_free_context(context);
    return false;
  }
  context->pb = input_io_->get();
  // On failure the context is freed by the call itself.
  if (avformat_open_input(&context, nullptr, av_find_input_format("mp4"), nullptr) < 0)
    return false;
  input_.reset(context);
  const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0)
    return false;
  input_stream_ = context->streams[index];
  return true;
}

bool Mp4Remuxer::open_output(const Contents &contents) {
  AVFormatContext *context = nullptr;
  if (avformat_alloc_output_context2(&context, nullptr, "mp4", nullptr) < 0)
    return false;
  output_.reset(context);
  output_io_ = std::make_unique<FileIoContext>(copy_, FileIoContext::Direction::write);
  if (output_io_->get() == nullptr)
    return false;
  context->pb = output_io_->get();
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  output_stream_ = avformat_new_stream(context, nullptr);
  if (output_stream_ == nullptr ||
      avcodec_parameters_copy(output_stream_->codecpar, input_stream_->codecpar) < 0)
    return false;
  output_stream_->codecpar->width = contents.width;
  output_stream_->codecpar->height = contents.height;
  output_stream_->time_base = input_stream_->time_base;
  output_stream_->avg_frame_rate = input_stream_->avg_frame_rate;
  output_stream_->r_frame_rate = input_stream_->r_frame_rate;
  if (const AVDictionaryEntry *created = av_dict_get(input_->metadata, "creation_time", nullptr, 0))
    av_dict_set(&context->metadata, "creation_time", created->value, 0);

  // The index is written into room kept for it at the front, so the file is
  // written once, front to back (a "faststart" rewrite would move all the
  // media data a second time).
  AVDictionary *options = nullptr;
  av_dict_set_int(&options, "moov_size",
                  index_fixed_bytes + index_bytes_per_packet * contents.packets, 0);
  const int result = avformat_write_header(context, &options);
  av_dict_free(&options);
  return result >= 0 && output_io_->error() == 0;
}

bool Mp4Remuxer::copy_packets() {
  PacketPtr packet(av_packet_alloc());
  if (!packet)
    return false;
  int result = 0;
  while ((result = av_read_frame(input_.get(), packet.get())) >= 0) {
    if (packet->stream_index == input_stream_->index) {
      av_packet_rescale_ts(packet.get(), input_stream_->time_base, output_stream_->time_base);
      packet->stream_index = output_stream_->index;
      packet->pos = -1;
      result = av_write_frame(output_.get(), packet.get());
      ++packets_copied_;
    }
    av_packet_unref(packet.get());
    if (result < 0 || output_io_->error() != 0)
      return false;
  }
  if (result != AVERROR_EOF)
    return false;
  // The trailer may report success after a failed write; the I/O context
  // has the last word.
  return av_write_trailer(output_.get()) >= 0 && output_io_->flush();
}
