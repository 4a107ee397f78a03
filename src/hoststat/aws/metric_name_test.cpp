/*
 * Compares the names CwToPXMetricName builds with a table of expected ones, covering empty and
 * separator-only parts, plurals and runs of capitals.
 */
#include "hoststat/aws/metric_name.h"

#include <gtest/gtest.h>

namespace px::aws {
namespace {

TEST(CwToPXMetricName, Examples) {
  // In "EBSIOBalance%" the split falls before the last capital of the run, as a lower-case letter
  // follows it, giving ebsio_balance; the '_' for the trailing % is dropped. "//" yields an empty
  // part but keeps its dot.
  struct Case {
    const char *prefix, *ns, *name, *want;
  } cases[] = {
      {"aws", "AWS/EC2", "CPUCreditBalance", "aws.aws_ec2.cpu_credit_balance"},
      {"aws", "AWS/EC2", "CPUCreditUsage", "aws.aws_ec2.cpu_credit_usage"},
      {"aws", "", "CPUCreditUsage", "aws.cpu_credit_usage"},
      {"aws", "AWS/EC2", "NetworkPacketsIn", "aws.aws_ec2.network_packets_in"},
      {"aws", "AWS/EBS", "EBSs", "aws.aws_ebs.ebss"},
      {"aws", "//", "CPUCreditUsage", "aws..cpu_credit_usage"},
      {"aws", "AWS/EC2", "//", "aws.aws_ec2."},
      {"", "AWS/EC2", "DiskReadOps", "aws_ec2.disk_read_ops"},
      {"aws", "AWS/EBS", "VolumeIOsPS", "aws.aws_ebs.volume_iosps"},
      {"aws", "AWS/EC2", "Status Check-Failed", "aws.aws_ec2.status_check_failed"},
      {"aws", "a1/B2", "x9Y", "aws.a1_b2.x9y"},
      {"aws", "AWS/EC2", "EBSIOBalance%", "aws.aws_ec2.ebsio_balance"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CwToPXMetricName(c.prefix, c.ns, c.name), c.want) << c.ns << " " << c.name;
  }
}

}  // namespace
}  // namespace px::aws
