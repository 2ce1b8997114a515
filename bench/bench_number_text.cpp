// Number texts: RealText against std::to_chars (general, 16 digits) and
// snprintf("%.16G"), and ParseReal against std::from_chars and strtod, over
// one fixed set of doubles and their texts. Each benchmark converts the whole
// set once per iteration; items per second is values per second.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "textio/real_text.h"

namespace {

constexpr size_t kValueCount = 10000;

// The same 10,000 values on every run: mixed signs and magnitudes across the
// whole range, denormals, and values that people write (0.5, 12.5, 100, ...).
std::vector<double> MakeValues() {
  std::mt19937_64 random(20261222);
  std::uniform_int_distribution<int> kind(0, 99);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double roundValues[] = {0.5,  12.5,  100,  1,    2,  3,    10,    0.25,  0.1, 0.05,
                                1000, 0.001, 1e15, 1e16, 42, 7.75, 1e-16, 65535, 3.5, 0};
  std::vector<double> values;
  values.reserve(kValueCount);
  while (values.size() < kValueCount) {
    const int k = kind(random);
    const bool negative = (random() & 1) != 0;
    double v;
    if (k < 35) {
      // Any finite bit pattern: every binary exponent equally likely.
      uint64_t bits = random();
      std::memcpy(&v, &bits, sizeof v);
      if (!std::isfinite(v)) continue;
      v = std::fabs(v);
    } else if (k < 40) {
      // Denormals.
      uint64_t bits = random() & ((uint64_t{1} << 52) - 1);
      std::memcpy(&v, &bits, sizeof v);
    } else if (k < 75) {
      // Everyday magnitudes, 1e-6 to 1e9.
      v = std::pow(10.0, -6.0 + 15.0 * unit(random));
    } else if (k < 85) {
      // Prices and amounts with two decimals.
      v = static_cast<double>(random() % 1000000) / 100.0;
    } else {
      v = roundValues[random() % (sizeof roundValues / sizeof roundValues[0])];
    }
    values.push_back(negative ? -v : v);
  }
  return values;
}

const std::vector<double>& Values() {
  static const std::vector<double> values = MakeValues();
  return values;
}

// The texts as a record holds them (no blank sign position), with "D" for
// ParseReal and with "E" for the standard readers, which do not know "D".
struct Texts {
  std::vector<std::string> withD;
  std::vector<std::string> withE;
};

const Texts& AllTexts() {
  static const Texts texts = [] {
    Texts t;
    for (double v : Values()) {
      std::string text = textio::RealText(v);
      if (!text.empty() && text[0] == ' ') text.erase(0, 1);
      t.withD.push_back(text);
      for (char& c : text)
        if (c == 'D') c = 'E';
      t.withE.push_back(text);
    }
    return t;
  }();
  return texts;
}

void BM_RealText(benchmark::State& state) {
  const auto& values = Values();
  for (auto _ : state) {
    for (double v : values) {
      std::string text = textio::RealText(v);
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_RealText);

void BM_ToChars16(benchmark::State& state) {
  const auto& values = Values();
  char buffer[40];
  for (auto _ : state) {
    for (double v : values) {
      auto result =
          std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 16);
      benchmark::DoNotOptimize(result.ptr);
      benchmark::DoNotOptimize(buffer);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_ToChars16);

void BM_Snprintf16G(benchmark::State& state) {
  const auto& values = Values();
  char buffer[40];
  for (auto _ : state) {
    for (double v : values) {
      int n = std::snprintf(buffer, sizeof buffer, "%.16G", v);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(buffer);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_Snprintf16G);

void BM_ParseReal(benchmark::State& state) {
  const auto& texts = AllTexts().withD;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      uint16_t error = 0;
      double v = textio::ParseReal(text, error);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_ParseReal);

void BM_FromChars(benchmark::State& state) {
  const auto& texts = AllTexts().withE;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      double v = 0;
      auto result = std::from_chars(text.data(), text.data() + text.size(), v);
      benchmark::DoNotOptimize(result.ptr);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_FromChars);

void BM_Strtod(benchmark::State& state) {
  const auto& texts = AllTexts().withE;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      double v = std::strtod(text.c_str(), nullptr);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_Strtod);

// Not timed: how the three readers and the two writers agree on this set, so
// a figure is never bought with a wrong result. Reported as counters.
void BM_Agreement(benchmark::State& state) {
  const auto& values = Values();
  const auto& texts = AllTexts();
  int64_t unreadable = 0, parseDiffers = 0, textDiffers = 0;
  for (auto _ : state) {
    unreadable = parseDiffers = textDiffers = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      double standard = 0;
      const std::string& e = texts.withE[i];
      auto result = std::from_chars(e.data(), e.data() + e.size(), standard);
      if (result.ec != std::errc() || result.ptr != e.data() + e.size()) ++unreadable;
      uint16_t error = 0;
      if (textio::ParseReal(texts.withD[i], error) != standard || error != 0) ++parseDiffers;
      // Both round to 16 significant digits, so the values they stand for
      // agree except where RealText's bias toward zero decides a near tie.
      char buffer[40];
      auto written =
          std::to_chars(buffer, buffer + sizeof buffer, values[i], std::chars_format::general, 16);
      double fromStandardText = 0;
      std::from_chars(buffer, written.ptr, fromStandardText);
      if (fromStandardText != standard) ++textDiffers;
    }
  }
  state.counters["values"] = static_cast<double>(values.size());
  state.counters["unreadable_by_from_chars"] = static_cast<double>(unreadable);
  state.counters["parse_differs_from_from_chars"] = static_cast<double>(parseDiffers);
  state.counters["text_differs_from_to_chars"] = static_cast<double>(textDiffers);
}
BENCHMARK(BM_Agreement)->Iterations(1)->Repetitions(1);

}  // namespace

BENCHMARK_MAIN();
