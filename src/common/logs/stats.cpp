#include "logs/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

void statistic::reset() {
    count_ = 0;
    last_ = min_ = max_ = sum_ = sumsq_ = 0;
    binned_ = 0;
    bounds_.clear();
    bins_.clear();
}

void statistic::add(double x) {
    ++count_;
    last_ = x;
    if (count_ == 1) {
        min_ = max_ = x;
    } else {
        min_ = std::min(min_, x);
        max_ = std::max(max_, x);
    }
    sum_ += x;
    sumsq_ += x * x;
    if (!bounds_.empty()) add_to_histogram(x);
}

void statistic::add_to_histogram(double x) {
    if (bins_.empty()) return;
    // The first bound i with x <= bound[i], else the overflow bin.
    size_t i = static_cast<size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), x) - bounds_.begin());
    if (i >= bins_.size()) return;  // a histogram left unusable by set_bins
    ++binned_;
    bins_[i] += 1;
}

double statistic::stddev() const {
    if (count_ == 0) return 0;
    const double n = count_, m = mean();
    const double var = (sumsq_ - 2 * m * sum_ + n * m * m) / n;
    return var > 0 ? std::sqrt(var) : 0;
}

ustring statistic::format() const {
    return ustring::format("(%5.3f [%5.3f..%5.3f] sd=%5.3f n=%4d)", mean(), min_, max_, stddev(), count_);
}

ustring statistic::format_compact() const {
    return ustring::format("[%g,%g,%g,%g]", mean(), min_, max_, stddev());
}

bool statistic::set_bins(const double* bounds, int n) {
    bounds_.clear();
    bins_.clear();
    binned_ = 0;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && !(bounds[i] > bounds[i - 1])) return false;
        bounds_.push_back(bounds[i]);
        bins_.push_back(0);
    }
    bins_.push_back(0);
    return true;
}

ustring statistic::histogram_text() const {
    if (binned_ == 0) return "(none)";
    std::string out;
    char item[128];
    for (size_t i = 0; i < bounds_.size() && i < bins_.size(); ++i) {
        snprintf(item, sizeof item, "<=%0.3f:%-1.0f(%1.0f%%) ", bounds_[i], bins_[i], bins_[i] * 100 / binned_);
        out += item;
    }
    if (!bounds_.empty() && bins_.size() > bounds_.size()) {
        double c = bins_.back();
        snprintf(item, sizeof item, ">%0.3f:%-1.0f(%1.0f%%) ", bounds_.back(), c, c * 100 / binned_);
        out += item;
    }
    return ustring(out.c_str());
}

static ustring fixed(double v, int decimals) { return ustring::format("%.*f", decimals, v); }
static ustring dec(long long v) { return ustring::format("%lld", v); }

void statistic::write(stringlist& fields) const {
    fields.append(dec(count_));
    for (double v : {last_, min_, max_, sum_, sumsq_}) fields.append(fixed(v, 8));
    fields.append(dec(binned_));
    if (binned_ == 0) return;
    for (size_t i = 0; i < bounds_.size(); ++i) {
        fields.append(dec(static_cast<long long>(i)));
        fields.append(fixed(bounds_[i], 2));
    }
    for (size_t i = 0; i < bins_.size(); ++i) {
        fields.append(dec(static_cast<long long>(i)));
        fields.append(fixed(bins_[i], 2));
    }
}

void statistic::write_summary(stringlist& fields) const {
    fields.append(dec(count_));
    for (double v : {last_, mean(), min_, max_, stddev()}) fields.append(fixed(v, 4));
}

xml_messagep statistic::to_xml() const {
    xml_messagep e(new xml_message(ustring("rawstatvalue")));
    e->set("count", dec(count_));
    const char* names[] = {"last", "min", "max", "sum", "sumsq"};
    const double values[] = {last_, min_, max_, sum_, sumsq_};
    for (int i = 0; i < 5; ++i) e->set(names[i], ustring::format("%.17g", values[i]));
    e->set("binned", dec(binned_));
    if (binned_ != 0) {
        auto list = [&](const char* name, const std::vector<double>& v) {
            xml_messagep l(new xml_message(ustring(name)));
            for (size_t i = 0; i < v.size(); ++i) {
                xml_messagep item(new xml_message(ustring("value")));
                item->set("index", dec(static_cast<long long>(i)));
                item->set("value", ustring::format("%.17g", v[i]));
                l->children.push_back(item);
            }
            e->children.push_back(l);
        };
        list("histrange", bounds_);
        list("histcount", bins_);
    }
    return e;
}

bool statistic::read(xml_message& e) {
    auto num = [&](const char* key) { return strtod(e.getattr(key).c_str(), nullptr); };
    reset();
    count_ = static_cast<int32_t>(num("count"));
    last_ = num("last");
    min_ = num("min");
    max_ = num("max");
    sum_ = num("sum");
    sumsq_ = num("sumsq");
    int32_t binned = static_cast<int32_t>(num("binned"));
    if (binned == 0) return true;
    // The values come from outside: an index past its list is refused, never written.
    auto values = [&](const char* name, std::vector<double>& out, size_t limit) {
        xml_messagep l = e.find_child(ustring(name));
        if (!l) return true;
        for (const xml_messagep& item : l->find_children(ustring("value"))) {
            char* end = nullptr;
            ustring idx = item->getattr("index");
            long i = strtol(idx.c_str(), &end, 10);
            if (idx.empty() || *end != 0 || i < 0 || static_cast<size_t>(i) >= limit) return false;
            if (out.size() <= static_cast<size_t>(i)) out.resize(static_cast<size_t>(i) + 1);
            out[static_cast<size_t>(i)] = strtod(item->getattr("value").c_str(), nullptr);
        }
        return true;
    };
    std::vector<double> bounds;
    xml_messagep range = e.find_child(ustring("histrange"));
    size_t nbounds = range ? range->find_children(ustring("value")).size() : 0;
    if (!values("histrange", bounds, nbounds)) return false;
    if (!set_bins(bounds.data(), static_cast<int>(bounds.size()))) return false;
    std::vector<double> counts;
    if (!values("histcount", counts, bins_.size())) return false;
    std::copy(counts.begin(), counts.end(), bins_.begin());
    binned_ = binned;
    return true;
}
