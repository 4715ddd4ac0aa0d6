// Constant text tables of the decoder: message type and element names, and
// the value texts of every decoded field. Japanese texts are code page 932
// bytes (the defining file is compiled with that execution character set).
#ifndef Q931TEXT_TEXT_TABLES_H
#define Q931TEXT_TEXT_TABLES_H

#include <cstddef>

namespace q931 {

// One value of a field with its Japanese and English text. Where both halves
// carry the same ASCII text, the row holds it twice.
struct TextRow {
  int value;
  const char* ja;
  const char* en;
};

struct TextTable {
  const TextRow* rows;
  std::size_t count;
};

// One row of the message type or element names table.
struct NameRow {
  int code;
  const char* ja;
  const char* en;
  int clause;
};

struct NameTable {
  const NameRow* rows;
  std::size_t count;
};

extern const NameTable kMessageTypes;
extern const NameTable kElements;

// Bearer capability.
extern const TextTable kBearerCodingStandard;
extern const TextTable kBearerCapability;
extern const TextTable kBearerTransferMode;
extern const TextTable kBearerTransferRate;
extern const TextTable kBearerLayer1Protocol;
extern const TextTable kBearerSyncAsync;
extern const TextTable kBearerNegotiation;
extern const TextTable kBearerUserRate;
extern const TextTable kBearerLayer2Protocol;
extern const TextTable kBearerLayer3Protocol;

// High layer compatibility.
extern const TextTable kHlcCodingStandard;
extern const TextTable kHlcInterpretation;
extern const TextTable kHlcPresentation;
extern const TextTable kHlcCharacteristics;

// Numbers, subaddresses and networks.
extern const TextTable kNumberType;
extern const TextTable kNumberingPlan;
extern const TextTable kPresentation;
extern const TextTable kScreening;
extern const TextTable kSubaddressType;
extern const TextTable kOddEven;
extern const TextTable kTransitNetworkType;
extern const TextTable kTransitNetworkPlan;
extern const TextTable kNsfNetworkType;
extern const TextTable kNsfNetworkPlan;

// Cause.
extern const TextTable kCauseCodingStandard;
extern const TextTable kCauseLocation;
extern const TextTable kCauseRecommendation;
extern const TextTable kCauseClass;
extern const TextTable kCauseValue;

// Channel identification and restart indicator.
extern const TextTable kChannelInterfaceIdPresent;
extern const TextTable kChannelInterfaceType;
extern const TextTable kChannelExclusive;
extern const TextTable kChannelDChannel;
extern const TextTable kChannelSelectionBasic;
extern const TextTable kChannelSelectionOther;
extern const TextTable kChannelCodingStandard;
extern const TextTable kChannelNumberMap;
extern const TextTable kChannelType;
extern const TextTable kRestartClass;

// Call state, progress and other indications.
extern const TextTable kCallStateCodingStandard;
extern const TextTable kCallState;
extern const TextTable kProgressCodingStandard;
extern const TextTable kProgressLocation;
extern const TextTable kProgressDescription;
extern const TextTable kNotification;
extern const TextTable kSignal;
extern const TextTable kCongestionLevel;

// User-user.
extern const TextTable kUserProtocol;

}  // namespace q931

#endif  // Q931TEXT_TEXT_TABLES_H
