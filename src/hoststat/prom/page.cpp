/*
 * Keeps the latest value of each series and writes them all out as text, and picks the format from
 * a request's Accept field. A value finds its entry by the series' address, confirmed by its key,
 * or else by the key alone; new entries are appended unsorted, and the sorting waits for the next
 * render. Public methods take the mutex, and the helpers ending in Locked rely on their caller
 * holding it. The mapper may free a series at any sweep or replacement, so entries copy the key
 * and never read through the series pointer.
 */
#include "hoststat/prom/page.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace px::prom {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The q value of one Accept element's parameters (1 when absent, 0 when unreadable).
double qualityOf(std::string_view params) {
  while (!params.empty()) {
    const std::size_t semi = params.find(';');
    const std::string_view p = trim(params.substr(0, semi));
    // Names match in either case, and other parameters, such as version=1.0.0, are passed over.
    // The first q found decides.
    if (p.size() >= 2 && lower(p[0]) == 'q' && p[1] == '=') {
      double q = 0;
      const std::string_view v = p.substr(2);
      const auto r = std::from_chars(v.data(), v.data() + v.size(), q);
      // The number must fill the whole parameter, so "0.5x" gives 0, as does "1.5". The range test
      // is written as a negation so that "nan", which from_chars accepts, fails it too.
      if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !(q >= 0 && q <= 1)) return 0;
      return q;
    }
    if (semi == std::string_view::npos) break;
    params.remove_prefix(semi + 1);
  }
  return 1;
}

// `quotes` is set for OpenMetrics help text; the older text format leaves double quotes in help as
// they are.
void appendEscaped(std::string& out, std::string_view text, bool quotes) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quotes && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

void appendHeader(std::string& out, const Family& f, Format format) {
  std::string_view name = f.name;
  const bool om = format == Format::kOpenMetrics;
  // OpenMetrics names a counter's family without the "_total" of its samples.
  if (om && f.kind == Kind::kCounter && name.ends_with("_total")) name.remove_suffix(6);
  const char* type = f.kind == Kind::kCounter ? "counter" : "gauge";
  out += "# HELP ";
  out += name;
  out += ' ';
  appendEscaped(out, f.help, om);
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

void appendTimestamp(std::string& out, std::int64_t ms, Format format) {
  char buf[32];
  if (format == Format::kText) {
    const auto r = std::to_chars(buf, buf + sizeof buf, ms);
    out.append(buf, r.ptr);
    return;
  }
  // OpenMetrics: seconds, with the milliseconds as decimals.
  const std::int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  const std::int64_t frac = ms - secs * 1000;
  const auto r = std::to_chars(buf, buf + sizeof buf, secs);
  out.append(buf, r.ptr);
  // Padded to three digits, since 5 ms has to read ".005" and not ".5"; a whole second gets no
  // decimals.
  if (frac != 0) {
    out += '.';
    out += static_cast<char>('0' + frac / 100);
    out += static_cast<char>('0' + frac / 10 % 10);
    out += static_cast<char>('0' + frac % 10);
  }
}

}  // namespace

Format NegotiateFormat(std::string_view accept) {
  double om = 0, text = 0;
  while (!accept.empty()) {
    const std::size_t comma = accept.find(',');
    const std::string_view element = accept.substr(0, comma);
    const std::size_t semi = element.find(';');
    const std::string type = lowered(trim(element.substr(0, semi)));
    const double q = semi == std::string_view::npos ? 1 : qualityOf(element.substr(semi + 1));
    if (type == "application/openmetrics-text") {
      om = std::max(om, q);
    } else if (type == "text/plain" || type == "text/*" || type == "*/*") {
      text = std::max(text, q);
    }
    // Without a comma, substr above took all that was left, so the last element has been counted
    // by now.
    if (comma == std::string_view::npos) break;
    accept.remove_prefix(comma + 1);
  }
  return om > 0 && om >= text ? Format::kOpenMetrics : Format::kText;
}

std::string_view ContentType(Format f) {
  return f == Format::kOpenMetrics ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
                                   : "text/plain; version=0.0.4; charset=utf-8";
}

void AppendValue(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
  } else {
    // Enough for any double: the shortest round-trip form takes at most 24 characters. to_chars
    // also ignores the locale, so the decimal sign stays a point.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
}

// Three outcomes: the entry known by address is updated in place, an entry with the same key is
// taken over by the new series, or a new entry is appended. The caller holds mu_.
void Page::setLocked(const Series& s, double value, std::int64_t timestampMs,
                     Clock::time_point now) {
  auto it = index_.find(&s);
  // The mapper may have freed a series and made another at its address: the key tells.
  if (it != index_.end() && entries_[it->second].key == s.key) {
    entry& e = entries_[it->second];
    e.family = s.family;
    e.value = value;
    e.timestampMs = timestampMs;
    e.seen = now;
    return;
  }
  // A series the mapper made anew (its point came with another type letter) may have its key
  // on the page already: looked for in the sorted part, then among the entries added since.
  std::optional<std::size_t> at;
  auto first = entries_.begin();
  auto last = first + static_cast<std::ptrdiff_t>(sorted_);
  auto lb = std::lower_bound(first, last, s.key,
                             [](const entry& e, const std::string& k) { return e.key < k; });
  if (lb != last && lb->key == s.key) at = static_cast<std::size_t>(lb - first);
  // Runs over the unsorted tail only, which is empty right after a render, so the linear search
  // stays short.
  for (std::size_t i = sorted_; !at && i < entries_.size(); ++i) {
    if (entries_[i].key == s.key) at = i;
  }
  if (at) {
    // This address stood for another series before. Its old entry stays on the page under its own
    // key until it is set again or expires.
    if (it != index_.end()) index_.erase(it);
    index_.erase(entries_[*at].series);
    // The key does not change, so the entry can be overwritten where it is without upsetting the
    // sorted part.
    entries_[*at] = entry{s.key, s.family, &s, value, timestampMs, now};
    index_[&s] = *at;
    return;
  }
  if (it != index_.end()) index_.erase(it);
  // The index is the size before the append, which is the place the new entry gets.
  index_[&s] = entries_.size();
  entries_.push_back(entry{s.key, s.family, &s, value, timestampMs, now});
}

void Page::Set(const Series& s, double value, std::int64_t timestampMs, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  setLocked(s, value, timestampMs, now);
}

// The callback uses setLocked because Set would lock mu_ a second time, which std::mutex does not
// allow. A render therefore sees a sample's points all together or not yet.
void Page::Take(Mapper& mapper, const telemetry::Sample& sample, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  mapper.Map(
      sample,
      [&](const Series& series, double v, std::int64_t ms) { setLocked(series, v, ms, now); }, now);
}

void Page::sortLocked() const {
  // Equal counts mean nothing was appended since the last sort; replacing an entry keeps its key
  // and so its place.
  if (sorted_ == entries_.size()) return;
  std::sort(entries_.begin(), entries_.end(),
            [](const entry& a, const entry& b) { return a.key < b.key; });
  index_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) index_[entries_[i].series] = i;
  sorted_ = entries_.size();
}

// An entry exactly `keep` old stays; it goes once it is older.
void Page::Expire(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::size_t before = entries_.size();
  std::erase_if(entries_, [&](const entry& e) { return now - e.seen > keep_; });
  if (entries_.size() == before) return;
  // Positions moved: sorted anew (what was sorted stays sorted) and indexed again.
  sorted_ = 0;
  sortLocked();
}

std::size_t Page::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

void Page::Render(Format f, std::string& out) const {
  std::lock_guard<std::mutex> lock(mu_);
  sortLocked();
  // A rough size per line to save reallocations; longer lines still fit.
  out.reserve(out.size() + entries_.size() * 96);
  const Family* family = nullptr;
  for (const entry& e : entries_) {
    if (e.family != family) {
      family = e.family;
      appendHeader(out, *family, f);
    }
    out += e.key;
    out += ' ';
    AppendValue(out, e.value);
    out += ' ';
    appendTimestamp(out, e.timestampMs, f);
    out += '\n';
  }
  // OpenMetrics requires this closing line, so an empty page has it too.
  if (f == Format::kOpenMetrics) out += "# EOF\n";
}

}  // namespace px::prom
