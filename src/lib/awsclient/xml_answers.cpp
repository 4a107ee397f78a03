// The XML answers of CloudWatch and EC2, read with the streaming scanner: each reader keeps
// only the records it returns.

#include <charconv>
#include <cmath>
#include <functional>
#include <initializer_list>

#include "awsclient/answer_path.h"
#include "awsclient/answers.h"
#include "awsclient/xml_scanner.h"

namespace px::awsclient {

namespace {

// Most records one answer may hold: above what the services send (a page of 500 metrics,
// 1,440 datapoints, 1,000 tags, 30 dimensions a metric), and low enough that empty records
// ("<item/>" over and over) cannot cost many times the answer's size.
constexpr std::size_t kMaxMetrics = 1000;
constexpr std::size_t kMaxDimensions = 30;
constexpr std::size_t kMaxDatapoints = 2000;
constexpr std::size_t kMaxTags = 1000;

// Runs the scanner over a whole answer whose root must be `root`. `onStart` sees each
// element as it opens and returns the text it collects into (or null); `onEnd` sees each
// element as it closes. Either may refuse the answer by setting `refusal`.
Error scan(std::string_view xml, const char* root, const char* what, std::string& refusal,
           const std::function<std::string*(const std::vector<std::string>&)>& onStart,
           const std::function<void(const std::vector<std::string>&)>& onEnd) {
  XmlScanner x(xml);
  std::string* into = nullptr;
  for (;;) {
    switch (x.Next()) {
      case XmlScanner::Event::Start:
        if (x.Path().size() == 1 && x.Path()[0] != root) {
          return Error(std::string(what) + ": unexpected XML answer <" + x.Path()[0] + ">");
        }
        into = onStart(x.Path());
        if (into) into->clear();  // a repeated element replaces the earlier one
        break;
      case XmlScanner::Event::Text:
        if (into) *into += x.Text();
        break;
      case XmlScanner::Event::End:
        into = nullptr;
        if (onEnd) onEnd(x.Path());
        break;
      case XmlScanner::Event::Done:
        return Error();
      case XmlScanner::Event::Failed:
        return Error(std::string(what) + ": malformed XML answer: " + x.Failure());
    }
    if (!refusal.empty()) return Error(std::string(what) + ": " + refusal);
  }
}

// Adds a record unless the list is full, which refuses the answer.
template <typename T>
bool add(std::vector<T>& list, std::size_t most, const char* what, std::string& refusal) {
  if (list.size() >= most) {
    refusal = "more than " + std::to_string(most) + " " + what + " in one answer";
    return false;
  }
  list.emplace_back();
  return true;
}

// An xsd:double (E-notation allowed) that is a finite number.
Result<double> number(std::string_view s, const std::string& name) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    return Error(name + " is not a number");
  }
  // NaN and infinities are no statistic of a metric; passed on they would poison the points.
  if (!std::isfinite(v)) return Error(name + " is not a finite number");
  return v;
}

}  // namespace

Result<ListMetricsPage> ReadListMetrics(std::string_view xml) {
  ListMetricsPage page;
  bool sawResult = false;
  std::string refusal;
  const char* R = "ListMetricsResponse";
  const char* L = "ListMetricsResult";
  Error e = scan(
      xml, R, "ListMetrics", refusal,
      [&](const std::vector<std::string>& p) -> std::string* {
        if (PathIs(p, {R, L})) sawResult = true;
        if (PathIs(p, {R, L, "NextToken"})) return &page.NextToken;
        if (PathIs(p, {R, L, "Metrics", "member"}) &&
            !add(page.Metrics, kMaxMetrics, "metrics", refusal)) {
          return nullptr;
        }
        if (page.Metrics.empty() || p.size() < 5) return nullptr;
        Metric& m = page.Metrics.back();
        if (PathIs(p, {R, L, "Metrics", "member", "Namespace"})) return &m.Namespace;
        if (PathIs(p, {R, L, "Metrics", "member", "MetricName"})) return &m.MetricName;
        if (PathIs(p, {R, L, "Metrics", "member", "Dimensions", "member"}) &&
            !add(m.Dimensions, kMaxDimensions, "dimensions of a metric", refusal)) {
          return nullptr;
        }
        if (m.Dimensions.empty()) return nullptr;
        if (PathIs(p, {R, L, "Metrics", "member", "Dimensions", "member", "Name"})) {
          return &m.Dimensions.back().Name;
        }
        if (PathIs(p, {R, L, "Metrics", "member", "Dimensions", "member", "Value"})) {
          return &m.Dimensions.back().Value;
        }
        return nullptr;
      },
      nullptr);
  if (!e.ok()) return e;
  if (!sawResult) return Error("ListMetrics: answer without ListMetricsResult");
  return page;
}

Result<std::vector<Datapoint>> ReadGetMetricStatistics(std::string_view xml) {
  // The texts of one datapoint, read into numbers and a time when it closes.
  struct Raw {
    std::optional<std::string> timestamp, sampleCount, sum, minimum, maximum;
    std::string unit;
  } raw;
  std::vector<Datapoint> points;
  bool sawResult = false;
  std::string refusal;
  const char* R = "GetMetricStatisticsResponse";
  const char* G = "GetMetricStatisticsResult";
  auto field = [&](std::optional<std::string>& f) {
    f.emplace();
    return &*f;
  };
  Error e = scan(
      xml, R, "GetMetricStatistics", refusal,
      [&](const std::vector<std::string>& p) -> std::string* {
        if (PathIs(p, {R, G})) sawResult = true;
        if (PathIs(p, {R, G, "Datapoints", "member"})) {
          if (points.size() >= kMaxDatapoints) {
            refusal = "more than " + std::to_string(kMaxDatapoints) + " datapoints in one answer";
          }
          raw = Raw{};
        }
        if (p.size() != 5 || !PathIs({p.begin(), p.end() - 1}, {R, G, "Datapoints", "member"})) {
          return nullptr;
        }
        const std::string& n = p.back();
        if (n == "Timestamp") return field(raw.timestamp);
        if (n == "SampleCount") return field(raw.sampleCount);
        if (n == "Sum") return field(raw.sum);
        if (n == "Minimum") return field(raw.minimum);
        if (n == "Maximum") return field(raw.maximum);
        if (n == "Unit") return &raw.unit;
        return nullptr;
      },
      [&](const std::vector<std::string>& p) {
        if (!PathIs(p, {R, G, "Datapoints", "member"})) return;
        Datapoint d;
        if (raw.timestamp) {
          d.Timestamp = ParseIsoTime(*raw.timestamp);
          if (!d.Timestamp) {
            refusal = "malformed Timestamp";
            return;
          }
        }
        for (auto [name, text, into] :
             {std::tuple{"SampleCount", &raw.sampleCount, &d.SampleCount},
              std::tuple{"Sum", &raw.sum, &d.Sum}, std::tuple{"Minimum", &raw.minimum, &d.Minimum},
              std::tuple{"Maximum", &raw.maximum, &d.Maximum}}) {
          if (!*text) continue;
          auto v = number(**text, name);
          if (!v.ok()) {
            refusal = v.error().Text();
            return;
          }
          *into = *v;
        }
        d.Unit = std::move(raw.unit);
        points.push_back(std::move(d));
      });
  if (!e.ok()) return e;
  if (!sawResult) return Error("GetMetricStatistics: answer without GetMetricStatisticsResult");
  return points;
}

Result<std::vector<TagDescription>> ReadDescribeTags(std::string_view xml) {
  std::vector<TagDescription> tags;
  bool sawTagSet = false;
  std::string refusal;
  const char* R = "DescribeTagsResponse";
  Error e = scan(
      xml, R, "DescribeTags", refusal,
      [&](const std::vector<std::string>& p) -> std::string* {
        if (PathIs(p, {R, "tagSet"})) sawTagSet = true;
        if (PathIs(p, {R, "tagSet", "item"}) && !add(tags, kMaxTags, "tags", refusal))
          return nullptr;
        if (p.size() != 4 || tags.empty() ||
            !PathIs({p.begin(), p.end() - 1}, {R, "tagSet", "item"})) {
          return nullptr;
        }
        TagDescription& t = tags.back();
        const std::string& n = p.back();
        if (n == "resourceId") return &t.ResourceId;
        if (n == "resourceType") return &t.ResourceType;
        if (n == "key") return &t.Key;
        if (n == "value") return &t.Value;
        return nullptr;
      },
      nullptr);
  if (!e.ok()) return e;
  if (!sawTagSet) return Error("DescribeTags: answer without tagSet");
  return tags;
}

std::optional<ServiceError> ReadXmlError(std::string_view xml) {
  ServiceError err;
  bool sawError = false;
  auto fields = [&](const std::vector<std::string>& p, std::size_t depth) -> std::string* {
    sawError |= p.size() == depth;
    if (p.size() != depth + 1) return nullptr;
    if (p.back() == "Code") return &err.Code;
    if (p.back() == "Message") return &err.Message;
    return nullptr;
  };
  std::string refusal;  // never set: an error answer has no lists
  XmlScanner probe(xml);
  std::string root;
  if (probe.Next() == XmlScanner::Event::Start) root = probe.Path()[0];
  Error e;
  if (root == "ErrorResponse") {
    // Query: ErrorResponse/Error/{Code,Message}
    e = scan(
        xml, "ErrorResponse", "error", refusal,
        [&](const std::vector<std::string>& p) {
          return p.size() >= 2 && p[1] == "Error" ? fields(p, 2) : nullptr;
        },
        nullptr);
  } else if (root == "Response") {
    // EC2: Response/Errors/Error/{Code,Message}
    e = scan(
        xml, "Response", "error", refusal,
        [&](const std::vector<std::string>& p) {
          return p.size() >= 3 && p[1] == "Errors" && p[2] == "Error" ? fields(p, 3) : nullptr;
        },
        nullptr);
  } else {
    return std::nullopt;
  }
  if (!e.ok() || !sawError) return std::nullopt;
  return err;
}

}  // namespace px::awsclient
