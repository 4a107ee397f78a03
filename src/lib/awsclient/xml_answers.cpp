// The XML answers of CloudWatch and EC2.

#include <pugixml.hpp>

#include <charconv>
#include <cmath>

#include "awsclient/answers.h"

namespace px::awsclient {

namespace {

Result<pugi::xml_node> load(pugi::xml_document& doc, std::string_view xml, const char* root,
                            const char* what) {
  pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default);
  if (!r) return Error(std::string(what) + ": malformed XML answer: " + r.description());
  pugi::xml_node top = doc.document_element();
  if (std::string_view(top.name()) != root) {
    return Error(std::string(what) + ": unexpected XML answer <" + top.name() + ">");
  }
  return top;
}

std::string text(pugi::xml_node n, const char* child) { return n.child(child).text().get(); }

// An xsd:double (E-notation allowed); nullopt when absent; an error when not a number.
Result<std::optional<double>> number(pugi::xml_node n, const char* child) {
  pugi::xml_node c = n.child(child);
  if (!c) return std::optional<double>();
  std::string_view s = c.text().get();
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    return Error(std::string("GetMetricStatistics: ") + child + " is not a number");
  }
  // NaN and infinities are no statistic of a metric; passed on they would poison the points.
  if (!std::isfinite(v)) {
    return Error(std::string("GetMetricStatistics: ") + child + " is not a finite number");
  }
  return std::optional<double>(v);
}

}  // namespace

Result<ListMetricsPage> ReadListMetrics(std::string_view xml) {
  pugi::xml_document doc;
  auto top = load(doc, xml, "ListMetricsResponse", "ListMetrics");
  if (!top) return top.error();
  pugi::xml_node result = top->child("ListMetricsResult");
  if (!result) return Error("ListMetrics: answer without ListMetricsResult");
  ListMetricsPage page;
  for (pugi::xml_node m : result.child("Metrics").children("member")) {
    Metric metric;
    metric.Namespace = text(m, "Namespace");
    metric.MetricName = text(m, "MetricName");
    for (pugi::xml_node d : m.child("Dimensions").children("member")) {
      metric.Dimensions.push_back({text(d, "Name"), text(d, "Value")});
    }
    page.Metrics.push_back(std::move(metric));
  }
  page.NextToken = text(result, "NextToken");
  return page;
}

Result<std::vector<Datapoint>> ReadGetMetricStatistics(std::string_view xml) {
  pugi::xml_document doc;
  auto top = load(doc, xml, "GetMetricStatisticsResponse", "GetMetricStatistics");
  if (!top) return top.error();
  pugi::xml_node result = top->child("GetMetricStatisticsResult");
  if (!result) return Error("GetMetricStatistics: answer without GetMetricStatisticsResult");
  std::vector<Datapoint> points;
  for (pugi::xml_node m : result.child("Datapoints").children("member")) {
    Datapoint p;
    if (pugi::xml_node ts = m.child("Timestamp")) {
      p.Timestamp = ParseIsoTime(ts.text().get());
      if (!p.Timestamp) return Error("GetMetricStatistics: malformed Timestamp");
    }
    struct Field {
      const char* name;
      std::optional<double>* into;
    } fields[] = {{"SampleCount", &p.SampleCount},
                  {"Sum", &p.Sum},
                  {"Minimum", &p.Minimum},
                  {"Maximum", &p.Maximum}};
    for (const Field& f : fields) {
      auto v = number(m, f.name);
      if (!v) return v.error();
      *f.into = *v;
    }
    p.Unit = text(m, "Unit");
    points.push_back(std::move(p));
  }
  return points;
}

Result<std::vector<TagDescription>> ReadDescribeTags(std::string_view xml) {
  pugi::xml_document doc;
  auto top = load(doc, xml, "DescribeTagsResponse", "DescribeTags");
  if (!top) return top.error();
  if (!top->child("tagSet")) return Error("DescribeTags: answer without tagSet");
  std::vector<TagDescription> tags;
  for (pugi::xml_node item : top->child("tagSet").children("item")) {
    tags.push_back({text(item, "resourceId"), text(item, "resourceType"), text(item, "key"),
                    text(item, "value")});
  }
  return tags;
}

std::optional<ServiceError> ReadXmlError(std::string_view xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default)) return std::nullopt;
  pugi::xml_node top = doc.document_element();
  pugi::xml_node err;
  if (std::string_view(top.name()) == "ErrorResponse") err = top.child("Error");
  if (std::string_view(top.name()) == "Response") err = top.child("Errors").child("Error");
  if (!err) return std::nullopt;
  return ServiceError{text(err, "Code"), text(err, "Message")};
}

}  // namespace px::awsclient
