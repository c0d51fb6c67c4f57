// The standard process_* families, read from /proc at each scrape.
#pragma once
#include <prometheus/metric_family.h>

#include <vector>

namespace vrd::metrics {

// CPU seconds, resident and virtual memory, open and allowed descriptors, start time.
// A figure the system does not give is left out.
std::vector<prometheus::MetricFamily> processFamilies();

}  // namespace vrd::metrics
