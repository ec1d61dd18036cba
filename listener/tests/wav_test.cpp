/*
 * Builds WAV files in memory, or on disk for the read_wav tests, and checks the way from bytes to
 * mono floats at 16 kHz: finding the chunks, mixing the channels, resampling. Most results are
 * compared exactly, so the expected values repeat the decoder's float arithmetic rather than allow
 * a tolerance. Faulty content gives one fixed error text, while audio too long for memory and
 * operating system errors have their own.
 */
#include "wav.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>

#include "support/temp_dir.h"
#include "wav_bytes.h"

namespace tolvenmarch::wav {
namespace {

using namespace test;

Result<std::vector<float>> decode(const Bytes& bytes) { return decode_wav(bytes, "in.wav"); }

TEST(WavRead, MonoAt16kIsSamplesOver32768) {
  // Dividing by 32768 makes the lowest sample exactly -1, while the highest, 32767, stays just
  // below 1.
  auto samples = decode(wav_file(1, 16000, {0, 16384, -32768, 32767, -1}));
  ASSERT_TRUE(samples) << samples.error();
  EXPECT_EQ(*samples, (std::vector<float>{0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f, -1.0f / 32768.0f}));
}

TEST(WavRead, ContentFaultsAllGiveTheSameText) {
  Bytes no_fmt = riff_header();
  put_data(no_fmt, {1, 2});
  Bytes data_before_fmt = riff_header();
  put_data(data_before_fmt, {1, 2});
  put_fmt(data_before_fmt, 1, 16000, 16);
  Bytes eight_bit = riff_header();
  put_fmt(eight_bit, 1, 16000, 8);
  put_data(eight_bit, {1, 2});
  Bytes twenty_four_bit = riff_header();
  put_fmt(twenty_four_bit, 1, 16000, 24);
  put_data(twenty_four_bit, {1, 2, 3});
  Bytes float_32 = riff_header();
  // Refused for its 32 bits, not for its format code: a later test shows that the code is ignored.
  put_fmt(float_32, 1, 16000, 32, 3);
  put_data(float_32, {1, 2});
  Bytes no_channels = riff_header();
  put_fmt(no_channels, 0, 16000, 16);
  put_data(no_channels, {1, 2});
  Bytes no_rate = riff_header();
  put_fmt(no_rate, 1, 0, 16);
  put_data(no_rate, {1, 2});
  // Refused as a content fault, with the common text, and not with the "file too large" of the
  // long-audio test.
  Bytes rate_1 = riff_header();
  put_fmt(rate_1, 1, 1, 16);
  put_data(rate_1, std::vector<std::int16_t>(100000, 7));
  // Declares a 16-byte body, but only 4 bytes follow.
  Bytes short_fmt = riff_header();
  put_tag(short_fmt, "fmt ");
  put_u32(short_fmt, 16);
  put_u16(short_fmt, 1);
  put_u16(short_fmt, 1);
  Bytes no_data = riff_header();
  put_fmt(no_data, 1, 16000, 16);
  Bytes cut_data_header = wav_file(1, 16000, {});
  // Takes three of the four size bytes, leaving the "data" tag and a single byte.
  cut_data_header.resize(cut_data_header.size() - 3);
  Bytes eleven_bytes = riff_header();
  // One byte short of the 12-byte RIFF header.
  eleven_bytes.pop_back();
  Bytes not_riff = wav_file(1, 16000, {1});
  not_riff[0] = 'X';
  Bytes not_wave = wav_file(1, 16000, {1});
  // "WAVE" starts at byte 8, after the 4-byte tag and the 4-byte size.
  not_wave[8] = 'X';

  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"eleven bytes", eleven_bytes},
      {"header only", riff_header()},
      {"not RIFF", not_riff},
      {"not WAVE", not_wave},
      {"data without fmt", no_fmt},
      {"data before fmt", data_before_fmt},
      {"8-bit", eight_bit},
      {"24-bit", twenty_four_bit},
      {"32-bit float", float_32},
      {"0 channels", no_channels},
      {"rate 0", no_rate},
      {"rate 1 (would resample to 1.6 billion samples)", rate_1},
      {"fmt body cut by the end", short_fmt},
      {"no data chunk", no_data},
      {"data header cut by the end", cut_data_header},
  };
  for (const auto& c : cases) {
    auto result = decode(c.bytes);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), "in.wav: not a 16-bit PCM WAV file") << c.name;
  }
}

TEST(WavRead, LowestRateReadIs1000) {
  auto samples = decode(wav_file(1, 1000, {16384, 16384}));
  ASSERT_TRUE(samples) << samples.error();
  // Each input sample becomes 16000 / 1000 = 16 output samples, so 2 give 32.
  EXPECT_EQ(samples->size(), 32u);
  EXPECT_FALSE(decode(wav_file(1, 999, {16384, 16384})));
}

TEST(WavRead, SkipsOtherChunksWithTheirPadByteAndIgnoresTheFormatCode) {
  Bytes bytes = riff_header();
  put_fmt(bytes, 1, 16000, 16, /*format=*/0xFFFE);
  put_tag(bytes, "LIST");
  // The size says 3 but the chunk takes 4 bytes, as RIFF pads bodies to an even length. A reader
  // that forgot the pad would look for the next tag one byte too early.
  put_u32(bytes, 3);
  bytes.insert(bytes.end(), {'a', 'b', 'c', 0});  // odd body and its pad byte
  put_data(bytes, {100, -100});
  // Its size runs far past the end of the file, which does no harm because reading stops at the
  // data chunk.
  Bytes after = {'J', 'U', 'N', 'K', 0xFF, 0xFF, 0xFF, 0xFF};
  bytes.insert(bytes.end(), after.begin(), after.end());  // never looked at

  auto samples = decode(bytes);
  ASSERT_TRUE(samples) << samples.error();
  EXPECT_EQ(*samples, (std::vector<float>{100 / 32768.0f, -100 / 32768.0f}));
}

TEST(WavRead, LaterFmtChunkReplacesEarlierOne) {
  Bytes bytes = riff_header();
  // An 8-bit format would be refused if it were judged here; what counts is the format in force
  // when the data chunk is reached.
  put_fmt(bytes, 1, 16000, 8);
  put_fmt(bytes, 2, 16000, 16);
  put_data(bytes, {1000, 3000});
  auto samples = decode(bytes);
  ASSERT_TRUE(samples) << samples.error();
  // The second format is stereo, so the two samples form one frame, and the result is their mean.
  EXPECT_EQ(*samples, (std::vector<float>{(1000 / 32768.0f + 3000 / 32768.0f) / 2}));
}

TEST(WavRead, DataIsCutAtTheFileEndAndToWholeFrames) {
  // Stereo, three trailing bytes past the last whole frame.
  Bytes partial_frame = riff_header();
  put_fmt(partial_frame, 2, 16000, 16);
  // Four samples are 8 bytes, and the 3 added below make the declared 11. A stereo frame takes 4
  // bytes, so 11 / 4 gives 2 whole frames.
  put_data(partial_frame, {10, 20, 30, 40}, /*declared=*/11);
  partial_frame.insert(partial_frame.end(), {1, 2, 3});
  auto cut = decode(partial_frame);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->size(), 2u);

  // Declared size far past the end: the samples up to the end are used, the odd byte dropped.
  Bytes too_long = riff_header();
  put_fmt(too_long, 1, 16000, 16);
  // Only 7 bytes follow the chunk header, which makes 3 samples and one odd byte.
  put_data(too_long, {7, 8, 9}, /*declared=*/1'000'000);
  too_long.push_back(0x55);
  auto used = decode(too_long);
  ASSERT_TRUE(used) << used.error();
  EXPECT_EQ(*used, (std::vector<float>{7 / 32768.0f, 8 / 32768.0f, 9 / 32768.0f}));

  // A data chunk with no samples is valid and gives an empty result, unlike a file with no data
  // chunk.
  auto empty = decode(wav_file(1, 16000, {}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(WavMix, StereoFramesAreAveragedInFloat) {
  Bytes bytes = wav_file(2, 16000, {32767, -32768, 16384, 16384, -3, 4});
  auto samples = decode(bytes);
  ASSERT_TRUE(samples) << samples.error();
  // The last frame shows why the mean is taken in float: (-3 + 4) / 2 is half a step, which whole
  // numbers would lose.
  std::vector<float> expected = {(32767 / 32768.0f + -1.0f) / 2.0f, 0.5f, (-3 / 32768.0f + 4 / 32768.0f) / 2.0f};
  EXPECT_EQ(*samples, expected);
}

TEST(WavMix, StereoAt48kTakesEveryThirdFrame) {
  std::vector<std::int16_t> interleaved;
  for (int i = 0; i < 48000; ++i) {
    // The channels repeat at different lengths, so a dropped channel or a wrong frame changes the
    // mean.
    interleaved.push_back(static_cast<std::int16_t>(i % 1000));
    interleaved.push_back(static_cast<std::int16_t>(-(i % 700)));
  }
  auto samples = decode(wav_file(2, 48000, interleaved));
  ASSERT_TRUE(samples) << samples.error();
  ASSERT_EQ(samples->size(), 16000u);
  for (std::size_t i = 0; i < samples->size(); i += 997) {
    // 48000 / 16000 = 3, so output i falls exactly on frame 3i and needs no interpolation.
    int frame = static_cast<int>(i * 3);
    float expected = (static_cast<float>(frame % 1000) / 32768.0f + static_cast<float>(-(frame % 700)) / 32768.0f) / 2.0f;
    EXPECT_EQ((*samples)[i], expected) << i;
  }
}

TEST(WavResample, RatesAndLengths) {
  struct Case {
    std::uint32_t rate;
    std::size_t in;
    std::size_t out;
  };
  // The length is in * 16000 / rate, rounded down: one sample at 22050 Hz would give 0.73 of a
  // sample, so none.
  for (auto c : {Case{16000, 1600, 1600}, Case{44100, 44100, 16000}, Case{48000, 48000, 16000},
                 Case{8000, 8000, 16000}, Case{22050, 1, 0}, Case{44100, 0, 0}}) {
    EXPECT_EQ(resample_16k(std::vector<float>(c.in, 0.25f), c.rate).size(), c.out) << c.rate << " " << c.in;
  }
}

TEST(WavResample, UpsamplingInterpolatesAndTheLastSampleMeetsZero) {
  // The step is 8000 / 16000 = 0.5, so the outputs lie at 0, 0.5, 1, 1.5, 2 and 2.5. The last is
  // past the final sample and is interpolated towards zero: -1 becomes -0.5.
  auto out = resample_16k({0.5f, 1.0f, -1.0f}, 8000);
  EXPECT_EQ(out, (std::vector<float>{0.5f, 0.75f, 1.0f, 0.0f, -1.0f, -0.5f}));
}

TEST(WavResample, At44100FollowsTheInterpolationFormula) {
  // 441 samples are 10 ms at 44.1 kHz, which makes 160 at 16 kHz.
  std::vector<float> in(441);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(static_cast<float>(i) * 0.05f);
  auto out = resample_16k(in, 44100);
  ASSERT_EQ(out.size(), 160u);
  // Output 1 lies at 2.75625 input samples: between 2 and 3, 0.75625 of the way.
  float f = static_cast<float>(2.75625 - 2.0);
  EXPECT_EQ(out[1], in[3] * f + (1.0f - f) * in[2]);
  EXPECT_EQ(out[0], in[0]);
  // A tolerance is needed here because a straight line between samples only comes close to the
  // sine.
  EXPECT_NEAR(out[159], std::sin(159 * 2.75625f * 0.05f), 1e-3);
}

TEST(WavResample, OnePassEqualsMixThenResample) {
  // 3 * 5003 samples make whole frames for both one and three channels.
  std::vector<std::int16_t> interleaved(3 * 5003);
  std::uint32_t noise = 7;
  for (auto& s : interleaved) {
    // A fixed seed and wrapping unsigned arithmetic give the same noise on every run.
    noise = noise * 1103515245u + 12345u;
    s = static_cast<std::int16_t>(noise >> 16);
  }
  Bytes bytes = wav_file(1, 16000, interleaved);
  // Skips 44 header bytes: 12 of RIFF, 24 of fmt and 8 of the data chunk's header. The mono format
  // written there plays no part, as PcmData below states its own channels and rate.
  std::span<const std::uint8_t> frames(bytes.data() + 44, interleaved.size() * 2);
  for (std::uint16_t channels : {1, 3}) {
    for (std::uint32_t rate : {8000u, 16000u, 22050u, 44100u, 48000u, 96000u}) {
      PcmData pcm{channels, rate, frames};
      // Equality is exact, so a change to the rounding in either path has to be made in both.
      EXPECT_EQ(to_mono_16k(pcm), resample_16k(mix_to_mono(pcm), rate)) << channels << " " << rate;
    }
  }
}

TEST(WavFile, MissingFileGivesPathAndOsError) {
  test::TempDir dir;
  std::string path = (dir.path() / "missing.wav").string();
  auto result = read_wav(path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), path + ": No such file or directory (os error 2)");

  // A folder exists but cannot be read as a file, so this covers a different system error in the
  // same format.
  auto folder = read_wav(dir.path().string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), dir.path().string() + ": Is a directory (os error 21)");
}

TEST(WavFile, ReadsAFileFromDisk) {
  test::TempDir dir;
  auto path = dir.path() / "tone.wav";
  Bytes bytes = wav_file(1, 32000, {0, 32, 64, 96});
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before read_wav opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
  auto samples = read_wav(path.string());
  ASSERT_TRUE(samples) << samples.error();
  // 32000 / 16000 = 2, so every second sample is kept: 0 and 64.
  EXPECT_EQ(*samples, (std::vector<float>{0.0f, 64 / 32768.0f}));
}


// A low rate multiplies the samples: 40 MB of 1 kHz audio would become 1.3 GB of 16 kHz floats.
// The file's bytes here are a sparse mapping, so the test itself costs no memory.
TEST(WavRead, AudioTooLongAt16kIsRefusedBeforeDecoding) {
  test::TempDir dir;
  auto path = dir.path() / "long.wav";
  const std::size_t size = 40'000'000;
  Bytes header = wav_file(1, 1000, {});
  const std::uint32_t data_size = static_cast<std::uint32_t>(size - header.size());
  // wav_file wrote a data size of 0 for its empty sample list. The last four header bytes are
  // replaced, low byte first, so that the data chunk covers the rest of the file.
  for (int i = 0; i < 4; ++i) header[header.size() - 4 + i] = static_cast<std::uint8_t>(data_size >> (8 * i));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  // Growing the file adds zero bytes without writing them.
  std::filesystem::resize_file(path, size);
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The mapping stays valid after the descriptor is closed.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  auto decoded = decode_wav(std::span(static_cast<const std::uint8_t*>(mapped), size), "long.wav");
  ::munmap(mapped, size);
  ASSERT_FALSE(decoded);
  // At 1000 Hz the rate itself is accepted, so the refusal comes from the length alone.
  EXPECT_EQ(decoded.error(), "long.wav: file too large");
  // 20,000,000 samples times 16 are 320,000,000, or 1.28 GB at 4 bytes a float.
  EXPECT_EQ(resampled_length(20'000'000, 1000), 320'000'000u);
}

}  // namespace
}  // namespace tolvenmarch::wav
