// The StoreBadData rule for texts that failed for good, on both paths.
#include "bad_data_rule.h"

#include "backup_writer.h"
#include "baseutil.h"
#include "datasource_definition.h"
#include "gatesrv_log.h"
#include "settings.h"

namespace gatesrv {
namespace {

// The lines of one path: for StoreBadData 2, for 1 (null: treated as the
// default) and for the default.
struct RuleLines {
  const char* file_written;
  const char* dropped;
  const char* by_default;
};

const RuleLines& lines_of(FailedText from) {
  static const RuleLines kDirectSelect{"Flag=2 : SQL processing failure, error log written.\n",
                                       nullptr, "Flag=default : SQL processing failure\n"};
  static const RuleLines kDirectWrite{"Flag=2 : SQL processing failure. error log written\n",
                                      nullptr, "Flag=default : SQL processing failure\n"};
  static const RuleLines kCached{
      "flag=2 : SQL process failed, error log written\n",
      "flag=1 : SQL process failed, removing data from slot\n",
      "flag=default : SQL process failed, cancel removing data from slot\n"};
  switch (from) {
    case FailedText::kDirectSelect:
      return kDirectSelect;
    case FailedText::kDirectWrite:
      return kDirectWrite;
    case FailedText::kCached:
      break;
  }
  return kCached;
}

// StoreBadData as a decimal number; 0 when absent (after the error line).
int store_bad_data_flag() {
  int flag = 0;
  read_setting_number("StoreBadData", &flag);
  return flag;
}

}  // namespace

BadDataOutcome apply_bad_data_rule(FailedText from, const char* text) {
  const RuleLines& lines = lines_of(from);
  const int flag = store_bad_data_flag();
  if (flag == 2) {
    GS_LOG(GS_ERROR, "%s", lines.file_written);
    write_bad_data(text);
    return BadDataOutcome::kWrittenToFile;
  }
  if (flag == 1 && lines.dropped != nullptr) {
    GS_LOG(GS_ERROR, "%s", lines.dropped);
    return BadDataOutcome::kDropped;
  }
  GS_LOG(GS_ERROR, "%s", lines.by_default);
  return from == FailedText::kCached ? BadDataOutcome::kKept : BadDataOutcome::kDropped;
}

}  // namespace gatesrv
