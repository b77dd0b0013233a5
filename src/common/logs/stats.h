// statistic: a running summary of numeric samples (latencies, sizes, queue lengths).
//
// Keeps count, last value, minimum, maximum, sum and sum of squares, from which it gives the mean
// and the population standard deviation; with bin bounds (ascending) it also counts samples into a
// histogram whose last bin takes everything above the last bound. add() is constant time (a binary
// search over the bounds) and allocates nothing.
//
// No lock: the owner serialises access.
#pragma once

#include <cstdint>
#include <vector>

#include "server/xml_message.h"
#include "strings/stringlist.h"
#include "strings/ustring.h"

class statistic {
public:
    statistic() { reset(); }

    void reset();
    void add(double x);
    // Counts a sample into the histogram only.
    void add_to_histogram(double x);

    int32_t count() const { return count_; }
    double last() const { return last_; }
    double min() const { return min_; }
    double max() const { return max_; }
    double sum() const { return sum_; }
    double sum_squares() const { return sumsq_; }
    double mean() const { return count_ == 0 ? 0 : sum_ / count_; }
    double stddev() const;
    int32_t binned() const { return binned_; }
    const std::vector<double>& bounds() const { return bounds_; }
    const std::vector<double>& bins() const { return bins_; }

    // "(%5.3f [%5.3f..%5.3f] sd=%5.3f n=%4d)": mean, min, max, deviation, count.
    ustring format() const;
    // "[%g,%g,%g,%g]": mean, min, max, deviation.
    ustring format_compact() const;

    // Sets the histogram's bounds; false (and an unusable histogram) when they do not ascend
    // strictly. n = 0 leaves one bin and no bounds.
    bool set_bins(const double* bounds, int n);
    // "<=bound:count(pct%) " per bin, ">last:count(pct%) " for the overflow bin; "(none)" when
    // nothing was binned.
    ustring histogram_text() const;

    // Fields: count, last, min, max, sum, sum of squares (8 decimals), binned count; when binned,
    // index and value of each bound (2 decimals), then index and count of each bin.
    void write(stringlist& fields) const;
    // Count, then last, mean, min, max and deviation with 4 decimals.
    void write_summary(stringlist& fields) const;
    // Reads the values back from a "rawstatvalue" element: attributes "count", "last", "min",
    // "max", "sum", "sumsq", "binned"; children "histrange" and "histcount" holding "value"
    // elements with "index" and "value". Bad indexes are refused (false); nothing is written out
    // of bounds.
    bool read(xml_message& element);
    // The element read() takes.
    xml_messagep to_xml() const;

private:
    int32_t count_;
    double last_, min_, max_, sum_, sumsq_;
    std::vector<double> bounds_;
    std::vector<double> bins_;
    int32_t binned_;
};
