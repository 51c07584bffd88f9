// The limits the analyses are measured against, from the benchmark's arrays already in memory:
// - a plain C++ loop computing the same metrics in the same float32 order (no interpreter, no array
//   objects, no intermediate vectors beyond what the formulas need);
// - one read of the analysis's input arrays: a loop that only adds up the bits of every element,
//   so the reads cannot be left out, and does nothing else; on one thread, and split over the
//   threads the module uses;
// - the longest float32 left-to-right add chain the analysis must do (each add waits for the one
//   before): the floor is the larger of this and the read on the module's threads.
// The metrics loops run on one thread.
//
// Usage: quorvane_limit DATA_DIR ROWS REPETITIONS THREADS
// Prints one JSON object: per measured row, the best wall-clock time in seconds of the metrics loop,
// of the read on one thread and on THREADS threads, and of the add chain, the chain's length, and
// each metric's float32 bits (so the driver can check that the limit computes exactly what the
// module computes).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

template <class T>
std::vector<T> load(const std::string& folder, const char* name, std::size_t rows) {
    std::vector<T> values(rows);
    std::ifstream file(folder + "/" + name + ".bin", std::ios::binary);
    file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(rows * sizeof(T)));
    if (!file || file.peek() != std::char_traits<char>::eof()) {
        std::fprintf(stderr, "cannot read %s/%s.bin as %zu items\n", folder.c_str(), name, rows);
        std::exit(2);
    }
    return values;
}

using Metrics = std::vector<std::pair<const char*, float>>;

// Items reach the metrics as the number protocol gives them: through a double, then to float.
template <class T>
float as_float(T value) { return static_cast<float>(static_cast<double>(value)); }

template <class P>
Metrics regression(const P* y_pred, const double* y_true, std::size_t rows) {
    const float n = static_cast<float>(rows);
    const float inv = 1.0f / n;
    float s = 0.0f, a = 0.0f, sum_t = 0.0f, m = 0.0f, l = 0.0f, q = 0.0f;
    for (std::size_t i = 0; i < rows; ++i) {
        const float t = as_float(y_true[i]);
        const float p = as_float(y_pred[i]);
        const float d = t - p;
        s += d * d;
        a += std::fabs(d);
        sum_t += t;
        if (d > m) m = d;
        l += std::log10(t + 1.0f) - std::log10(p + 1.0f);
        q += std::fabs(d) / t;
    }
    const float mean = sum_t * inv;
    float sst = 0.0f;
    for (std::size_t i = 0; i < rows; ++i) {
        const float c = as_float(y_true[i]) - mean;
        sst += c * c;
    }
    return {{"RootMeanSquaredError", std::sqrt(s * inv)}, {"MeanSquaredError", s * inv},
            {"MeanAbsoluteError", a * inv},            {"RSquared", s / sst},
            {"MaxError", m},                           {"MeanSquaredLogError", (l * l) / inv},
            {"RootMeanSquaredLogError", std::sqrt(l * l) / inv},
            {"MeanAbsolutePercentageError", (inv * q) * 100.0f}};
}

// A float total growing by 1.0f per counted row: exact to 2^24, then it stays there.
float float_count(std::uint64_t count) { return static_cast<float>(std::min<std::uint64_t>(count, 1u << 24)); }

struct ClassCounts {
    float t = 0.0f, p = 0.0f;
    std::uint64_t tp = 0, tn = 0, eq = 0;
    void add(float truth, float predicted) {
        constexpr float eps = 0x1p-23f;
        const bool agree = std::fabs(truth - predicted) <= eps;
        t += truth;
        p += predicted;
        tp += (std::fabs(truth - 1.0f) <= eps) & agree;
        tn += (std::fabs(truth) <= eps) & agree;
        eq += predicted == truth;
    }
};

Metrics class_metrics(const ClassCounts& c, float n) {
    const float tp = float_count(c.tp), tn = float_count(c.tn);
    const float rp = tp / c.t, rn = tn / (n - c.t), pp = tp / c.p;
    return {{"BalancedAccuracy", rp * rn * 0.5f}, {"PrecisionPositive", pp},
            {"PrecisionNegative", tn / (n - c.p)}, {"RecallPositive", rp},
            {"RecallNegative", rn},                {"Accuracy", float_count(c.eq) * (1.0f / n)},
            {"F1Score", (rp + rp) * pp / (rp + pp)}};
}

template <class P, class T>
Metrics classification(const P* y_pred, const T* y_true, std::size_t rows) {
    ClassCounts counts;
    for (std::size_t i = 0; i < rows; ++i) counts.add(as_float(y_true[i]), as_float(y_pred[i]));
    return class_metrics(counts, static_cast<float>(rows));
}

template <class T>
Metrics logistic(const float* proba, const T* y_true, std::size_t rows, float threshold) {
    ClassCounts counts;
    float s = 0.0f;
    for (std::size_t i = 0; i < rows; ++i) {
        const float p = as_float(proba[i]);
        const float t = as_float(y_true[i]);
        counts.add(t, threshold <= p ? 1.0f : 0.0f);
        // A part whose weight is exactly 0 adds 0 (0 * log 0 = 0).
        const float negative = t == 1.0f ? 0.0f : std::log10(1.0f - p) * (1.0f - t);
        const float positive = t == 0.0f ? 0.0f : std::log10(p) * t;
        s += negative + positive;
    }
    const float n = static_cast<float>(rows);
    Metrics metrics = class_metrics(counts, n);
    metrics.emplace_back("LogLoss", s * (-(1.0f / n)));
    return metrics;
}

// The count key of an item: the low 32 bits of an integer; a float truncated toward zero, clamped to
// 32 bits, NaN as 0.
std::uint64_t count_key(std::int64_t value) { return static_cast<std::uint64_t>(value) & 0xffffffffu; }
std::uint64_t count_key(double value) {
    const std::int32_t key = value != value ? 0
                             : value <= -2147483648.0 ? std::numeric_limits<std::int32_t>::min()
                             : value >= 2147483647.0  ? std::numeric_limits<std::int32_t>::max()
                                                      : static_cast<std::int32_t>(value);
    return static_cast<std::uint32_t>(key);
}

// Label mode when the items' count keys take exactly two values, else threshold mode. After the
// first two keys, blocks are checked without data-dependent branches.
template <class T>
bool label_mode(const T* values, std::size_t rows) {
    std::size_t i = 0;
    std::uint64_t first = 0, second = 0;
    int distinct = 0;
    for (; i < rows && distinct < 2; ++i) {
        if (distinct == 0) {
            first = count_key(values[i]);
            distinct = 1;
        } else if (count_key(values[i]) != first) {
            second = count_key(values[i]);
            distinct = 2;
        }
    }
    if (distinct < 2) return false;
    for (; i < rows; i += 4096) {
        std::uint64_t outside = 0;
        for (std::size_t j = i; j < std::min(rows, i + 4096); ++j) {
            const std::uint64_t key = count_key(values[j]);
            outside |= static_cast<std::uint64_t>(key != first) & (key != second);
        }
        if (outside) return false;
    }
    return true;
}

template <class T>
struct Labeller {
    bool discrete;
    T argument;
    bool operator()(T value) const { return discrete ? value == argument : value >= argument; }
};

template <class T>
Labeller<T> labeller(const T* values, std::size_t rows, T argument) {
    return Labeller<T>{label_mode(values, rows), argument};
}

// `in_a(i)` says whether row i is in facet a.
template <class InFacetA, class T>
Metrics data_bias(InFacetA in_a, const T* truth, std::size_t rows) {
    const Labeller<T> positive = labeller(truth, rows, T{1});
    std::uint64_t n_a = 0, s_a = 0, s = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        const bool a = in_a(i);
        const bool y = positive(truth[i]);
        n_a += a;
        s_a += a & y;
        s += y;
    }
    const std::uint64_t n_d = rows - n_a, s_d = s - s_a;
    const float N_a = static_cast<float>(n_a), N_d = static_cast<float>(n_d);
    const float q_a = static_cast<float>(s_a) / N_a, q_d = static_cast<float>(s_d) / N_d;
    const auto kl = [](float q, float p) {
        return q * std::log(q / p) + (1.0f - q) * std::log((1.0f - q) / (1.0f - p));
    };
    const float m = 0.5f * (q_a + q_d);
    const float gap = q_a - q_d, negative_gap = (1.0f - q_a) - (1.0f - q_d);
    return {{"ClassImbalance", std::abs(N_a - N_d) / static_cast<float>(rows)},
            {"DifferenceInProportionOfLabels", q_a - q_d},
            {"KlDivergence", kl(q_a, q_d)},
            {"JsDivergence", 0.5f * (kl(q_a, m) + kl(q_d, m))},
            {"LpNorm", std::sqrt(gap * gap + negative_gap * negative_gap)},
            {"TotalVarationDistance", std::abs(q_a - q_d)},
            {"KolmorogvSmirnov", std::min(std::abs(float_count(n_a - s_a) / N_a - float_count(n_d - s_d) / N_d),
                                          std::abs(float_count(s_a) / N_a - float_count(s_d) / N_d))}};
}

template <class F, class T, class P>
Metrics model_bias(const F* feature, const T* truth, const P* prediction, std::size_t rows, F feature_argument) {
    const Labeller<P> predicted_positive = labeller(prediction, rows, P{1});
    const Labeller<T> positive = labeller(truth, rows, T{1});
    const Labeller<F> in_a = labeller(feature, rows, feature_argument);
    // Per facet: rows, predicted positives, actual positives, true positives.
    std::uint64_t n[2] = {0, 0}, p[2] = {0, 0}, y[2] = {0, 0}, tp[2] = {0, 0};
    // Benefit codes in facet order for the entropy index: facet a from the front, facet d from the back.
    std::vector<std::uint8_t> benefits(rows);
    std::size_t front = 0, back = rows;
    for (std::size_t i = 0; i < rows; ++i) {
        const bool a = in_a(feature[i]);
        const bool pp = predicted_positive(prediction[i]);
        const bool yy = positive(truth[i]);
        const int f = a ? 0 : 1;
        n[f] += 1;
        p[f] += pp;
        y[f] += yy;
        tp[f] += pp & yy;
        // 0 for a missed positive, 1 for a hit positive, 2 for every negative
        const auto b = static_cast<std::uint8_t>(2 - yy * (2 - pp));
        benefits[a ? front : back - 1] = b;
        front += a;
        back -= !a;
    }
    struct Facet { float n, p, y, tp, fp, fn, tn, pn, yn; std::uint64_t benefit; };
    Facet facet[2];
    for (int f = 0; f < 2; ++f) {
        const std::uint64_t fp = p[f] - tp[f], fn = y[f] - tp[f], tn = n[f] - tp[f] - fp - fn;
        facet[f] = Facet{static_cast<float>(n[f]), static_cast<float>(p[f]), static_cast<float>(y[f]),
                         float_count(tp[f]), float_count(fp), float_count(fn), float_count(tn),
                         float_count(n[f] - p[f]), float_count(n[f] - y[f]), tp[f] + 2 * (n[f] - tp[f] - fn)};
    }
    // μ from the benefit total (the float walk is exact while it stays within 2^24), then the spread
    // walk in facet order.
    const float nf = static_cast<float>(rows);
    float benefit_sum = 0.0f;
    const std::uint64_t total = facet[0].benefit + facet[1].benefit;
    const auto each_benefit = [&](auto&& visit) {
        for (std::size_t i = 0; i < front; ++i) visit(benefits[i]);
        for (std::size_t i = rows; i-- > front;) visit(benefits[i]);
    };
    if (total <= (1u << 24)) {
        benefit_sum = static_cast<float>(total);
    } else {
        each_benefit([&](std::uint8_t b) { benefit_sum += static_cast<float>(b); });
    }
    const float mean = benefit_sum / nf;
    float terms[3];
    for (int b = 0; b < 3; ++b) {
        const float ratio = static_cast<float>(b) / mean;
        terms[b] = ratio * ratio - 1.0f;
    }
    float spread = 0.0f;
    each_benefit([&](std::uint8_t b) { spread += terms[b]; });

    const Facet& a = facet[0];
    const Facet& d = facet[1];
    const float r_a = a.p / a.y, r_d = d.p / d.y;
    return {
        {"DifferenceInPositivePredictedLabels", r_a - r_d},
        {"DisparateImpact", r_d == 0.0f ? 0.0f : r_a / r_d},
        {"AccuracyDifference", (a.tp + a.tn) / a.n - (d.tp + d.tn) / d.n},
        {"RecallDifference", a.tp / (a.tp + a.fn) - d.tp / (d.tp + d.fn)},
        {"DifferenceInConditionalAcceptance", a.y / a.p - d.y / d.p},
        {"DifferenceInAcceptanceRate", a.tp / (a.tp + a.fp) - d.tp / (d.tp + d.fp)},
        {"SpecialityDifference", d.tn / (d.tn + d.fp) - a.tn / (a.tn + a.fp)},
        {"DifferenceInConditionalRejection", d.yn / d.pn - a.yn / a.pn},
        {"DifferenceInRejectionRate", d.tn / (d.tn + d.fn) - a.tn / (a.tn + a.fn)},
        {"TreatmentEquity", d.fn / d.fp - a.fn / a.fp},
        {"ConditionalDemographicDesparityPredictedLabels",
         d.pn / (a.pn + d.pn) - float_count(p[1]) / (float_count(p[0]) + float_count(p[1]))},
        {"GeneralizedEntropy", (nf * 0.5f) * spread},
    };
}

// Wall-clock time, like the driver's (the module may use several threads).
double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class Call>
double best_seconds(int repetitions, Call call) {
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < repetitions; ++r) {
        const double start = wall_seconds();
        call();
        best = std::min(best, wall_seconds() - start);
    }
    return best;
}

// An element's bits as an unsigned integer of its width.
template <class T>
auto element_bits(const T& value) {
    using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    static_assert(sizeof(T) == sizeof(Bits));
    Bits bits;
    __builtin_memcpy(&bits, &value, sizeof bits);
    return bits;
}

volatile std::uint64_t read_sink;

// One read of rows [begin, end) of the arrays, row by row as the analyses go: the bits of every
// element are added up.
template <class... T>
std::uint64_t read_rows(std::size_t begin, std::size_t end, const std::vector<T>&... arrays) {
    std::uint64_t sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += (std::uint64_t{element_bits(arrays[i])} + ...);
    return sum;
}

// The same read split into `threads` parts, one per thread, as the module splits its rows.
template <class... T>
void read_on_threads(std::size_t rows, unsigned threads, const std::vector<T>&... arrays) {
    std::vector<std::uint64_t> sums(threads);
    std::vector<std::thread> others;
    const auto part = [&](unsigned index) {
        sums[index] = read_rows(rows * index / threads, rows * (index + 1) / threads, arrays...);
    };
    for (unsigned index = 1; index < threads; ++index) others.emplace_back(part, index);
    part(0);
    for (std::thread& thread : others) thread.join();
    std::uint64_t sum = 0;
    for (const std::uint64_t value : sums) sum += value;
    read_sink = sum;
}

volatile float chain_sink;

// `adds` float32 additions, each waiting for the one before (a left-to-right walk), over terms
// that stay in the first cache level, so only the chain's latency is measured.
void add_chain(std::size_t adds) {
    static const auto terms = [] {
        std::vector<float> values(1024);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0x1p-20f * static_cast<float>(i % 7);
        return values;
    }();
    float sum = 0.0f;
    for (std::size_t i = 0; i < adds; ++i) sum += terms[i & 1023];
    chain_sink = sum;
}

struct Setting {
    std::size_t rows;
    int repetitions;
    unsigned threads;
};

// `chains` is the length of the analysis's longest float32 add chain in rows: walks that must
// follow one another (the regression's spread needs the mean of the whole first walk) add up.
template <class Compute, class... T>
void measure(const char* name, const Setting& at, std::size_t chains, Compute compute, bool last,
             const std::vector<T>&... inputs) {
    Metrics metrics;
    const double best = best_seconds(at.repetitions, [&] { metrics = compute(); });
    const double read = best_seconds(at.repetitions, [&] { read_sink = read_rows(0, at.rows, inputs...); });
    const double read_threads = best_seconds(at.repetitions, [&] { read_on_threads(at.rows, at.threads, inputs...); });
    const double chain = chains == 0 ? 0.0 : best_seconds(at.repetitions, [&] { add_chain(chains * at.rows); });
    std::printf("  \"%s\": {\"seconds\": %.9g, \"read_seconds\": %.9g, \"read_threads_seconds\": %.9g, "
                "\"chain_seconds\": %.9g, \"chain_rows\": %zu, \"bits\": {",
                name, best, read, read_threads, chain, chains);
    for (std::size_t i = 0; i < metrics.size(); ++i) {
        std::uint32_t bits;
        static_assert(sizeof bits == sizeof(float));
        __builtin_memcpy(&bits, &metrics[i].second, sizeof bits);
        std::printf("%s\"%s\": %u", i ? ", " : "", metrics[i].first, bits);
    }
    std::printf("}}%s\n", last ? "" : ",");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s DATA_DIR ROWS REPETITIONS THREADS\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const auto rows = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
    const Setting at{rows, std::max(1, std::atoi(argv[3])), static_cast<unsigned>(std::max(1, std::atoi(argv[4])))};

    const auto reg_true = load<double>(folder, "reg_true", rows);
    const auto reg_pred = load<float>(folder, "reg_pred", rows);
    const auto reg_pred64 = load<double>(folder, "reg_pred64", rows);
    const auto cls_true = load<std::int64_t>(folder, "cls_true", rows);
    const auto cls_pred = load<std::int64_t>(folder, "cls_pred", rows);
    const auto cls_true64 = load<double>(folder, "cls_true64", rows);
    const auto cls_pred64 = load<double>(folder, "cls_pred64", rows);
    const auto proba = load<float>(folder, "proba", rows);
    const auto age = load<std::int64_t>(folder, "age", rows);
    const auto age_band = load<std::int64_t>(folder, "age_band", rows);
    const auto facet_code = load<std::int64_t>(folder, "facet_code", rows);
    const auto facet_text = load<char32_t>(folder, "facet_text", rows);  // one UTF-32 code unit per item

    // The feature's facet a, with its mode taken from the whole column.
    const auto facet = [&](const std::vector<std::int64_t>& feature, std::int64_t argument) {
        return [&feature, in_a = labeller(feature.data(), rows, argument)](std::size_t i) { return in_a(feature[i]); };
    };

    std::printf("{\n");
    // Chains: the regression's walks of S, A, sum T, L, Q run side by side, then the spread's walk
    // needs their mean; the classes' sums of T and P side by side; the log loss; the model bias's
    // spread walk (its benefit walk is the exact integer total up to 2^24); data bias counts only.
    measure("model_performance_regression", at, 2, [&] { return regression(reg_pred.data(), reg_true.data(), rows); },
            false, reg_pred, reg_true);
    measure("model_performance_classification", at, 1,
            [&] { return classification(cls_pred.data(), cls_true.data(), rows); }, false, cls_pred, cls_true);
    measure("model_performance_logisitic_regression", at, 1,
            [&] { return logistic(proba.data(), cls_true.data(), rows, 0.5f); }, false, proba, cls_true);
    measure("data_bias_analyzer", at, 0, [&] { return data_bias(facet(age, 40), cls_true.data(), rows); }, false, age,
            cls_true);
    measure("model_bias_analyzer", at, 1,
            [&] { return model_bias(age.data(), cls_true.data(), cls_pred.data(), rows, std::int64_t{40}); }, false,
            age, cls_true, cls_pred);
    measure("data_bias_analyzer (int64 0/1 facet)", at, 0,
            [&] { return data_bias(facet(facet_code, 1), cls_true.data(), rows); }, false, facet_code, cls_true);
    // A text facet is always a label: facet a is the items equal to "a".
    measure("data_bias_analyzer (U1 a/b facet)", at, 0,
            [&] { return data_bias([&](std::size_t i) { return facet_text[i] == U'a'; }, cls_true.data(), rows); },
            false, facet_text, cls_true);
    measure("data_bias_analyzer (3-valued int64 feature, int64 truth)", at, 0,
            [&] { return data_bias(facet(age_band, 1), cls_true.data(), rows); }, false, age_band, cls_true);
    measure("data_bias_analyzer (3-valued int64 feature, float64 0/1 truth)", at, 0,
            [&] { return data_bias(facet(age_band, 1), cls_true64.data(), rows); }, false, age_band, cls_true64);
    measure("model_bias_analyzer (3-valued int64 feature, float64 0/1 truth and prediction)", at, 1,
            [&] { return model_bias(age_band.data(), cls_true64.data(), cls_pred64.data(), rows, std::int64_t{1}); },
            false, age_band, cls_true64, cls_pred64);
    measure("model_performance_regression (float64 prediction)", at, 2,
            [&] { return regression(reg_pred64.data(), reg_true.data(), rows); }, false, reg_pred64, reg_true);
    measure("model_performance_classification (float64 0/1)", at, 1,
            [&] { return classification(cls_pred64.data(), cls_true64.data(), rows); }, false, cls_pred64, cls_true64);
    measure("model_performance_logisitic_regression (float64 0/1 truth)", at, 1,
            [&] { return logistic(proba.data(), cls_true64.data(), rows, 0.5f); }, true, proba, cls_true64);
    std::printf("}\n");
    return 0;
}
