#pragma once
// The table that turns the agent's dotted point names into Prometheus families: which name
// components are labels, the family's name in base units, its type, the factor to base units
// and its HELP text.

#include <string>
#include <string_view>
#include <vector>

#include "hoststat/prom/series.h"

namespace px::prom {

// A family as the page shows it. `name` is the name of its samples: a counter's ends in
// "_total" (the OpenMetrics family name is `name` less that suffix).
struct Family {
  std::string name;
  Kind kind = Kind::kGauge;
  std::string help;
};

// One row of the table. A pattern is the point name's components joined by '.'; a component
// "%" stands for one whole component and "p%" for a component that starts with "p" (the rest is
// taken); each taken part becomes the value of the next label in `labels`.
struct Rule {
  std::string_view pattern;
  std::vector<std::string_view> labels;
  Family family;
  double scale = 1;  // multiplies the point's value into the family's base unit
};

// The rows, most specific first: the first row whose pattern matches a name is its rule.
const std::vector<Rule>& Rules();

// The first rule that matches `name`, with the parts its '%' took; null when none does.
const Rule* FindRule(std::string_view name, std::vector<std::string>& taken);

}  // namespace px::prom
