/*
 * Turns an interval's two bounds into text, lower bound first.
 */
#include "afd/model/interval/interval.h"

#include "base/format.h"

namespace px::interval {

std::string Interval::String() const { return Sprintf("(%f, %f)", lower_, upper_); }

}  // namespace px::interval
