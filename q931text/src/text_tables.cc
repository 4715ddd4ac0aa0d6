// Every text of the decoder: the message type and element names and the
// value texts of the decoded fields. This file is written in UTF-8 and
// compiled with -fexec-charset=CP932, so the Japanese literals land in the
// library as code page 932 bytes; ASCII texts are the same in both sets.
// Each table is checked at compile time to fit the halves of a text pair
// (127 bytes) or the name buffers of the lookups (31 bytes).
#include "text_tables.h"

#include <iterator>
#include <string>

namespace q931 {
namespace {

// Counted in bytes of the compiled literal, not in characters. A kanji or full-width letter takes
// two bytes in code page 932, so a text of such characters alone may have 63 of them (126 bytes),
// while ASCII and half-width katakana take one byte each. The number mirrors the size of a buffer
// defined elsewhere: raising it here makes no buffer larger, it only lets longer texts through the
// check, so the two have to change together.
constexpr std::size_t kTextLimit = 127;  // longest text that fits a 128-byte half
// Also in bytes, which leaves room for 15 double-byte characters. The limit is in full use:
// "Blocking channel identification" is exactly 31 bytes and fills a 32-byte buffer with its
// terminator, so one more letter would stop the build. The lookups in name_lookup.cc copy names
// with strcpy, which knows nothing of the size of the target. This limit is therefore what ties
// the length of a name to the buffer a caller has to provide, and lowering the buffer size means
// lowering it too.
constexpr std::size_t kNameLimit = 31;   // longest name that fits a 32-byte buffer

// The single test behind both row checks, with the limit passed in so that texts and names can
// share it. It has to stay constexpr, since its result ends up in a static_assert; anything in it
// that cannot be evaluated at compile time would break every table definition below.
constexpr bool fits(const char* s, std::size_t limit) {
  // The null test must come first: length() reads through the pointer, and && keeps it from being
  // called on null, so a missing text gives a plain false. length() counts the bytes before the
  // terminating zero, hence <= and not <: 127 bytes plus the terminator make 128. An empty text
  // passes with length 0. The count is right for double-byte texts as well, because the second
  // byte of a code page 932 character is never zero and so cannot end the text early.
  return s != nullptr && std::char_traits<char>::length(s) <= limit;
}

// Takes the rows by reference to an array, so N is deduced and the loop knows where the table
// ends; a plain pointer would carry no count and would not match. The compiler measures the
// literals after converting them to the execution character set, so the result depends on the
// build flag. Row 51 of kHlcCharacteristics has 48 double-byte and 10 ASCII characters in its
// Japanese text: 106 bytes in code page 932, but 154 in UTF-8. Built without the flag, that table
// would fail its assertion instead of yielding texts in the wrong encoding.
template <std::size_t N>
constexpr bool texts_fit(const TextRow (&rows)[N]) {
  // Both languages of a row have to fit, and the first one that does not ends the check. The
  // result does not say which row or language was at fault; the assertion message names only the
  // table, so after a failure the rows added or changed last are the ones to measure. Measure them
  // in code page 932 bytes, since an editor that shows characters or UTF-8 bytes gives a different
  // number.
  for (const TextRow& r : rows)
    if (!fits(r.ja, kTextLimit) || !fits(r.en, kTextLimit)) return false;
  // Reached only when both texts of each row are non-null and within the limit. Nothing is said
  // about the codes: they are not compared with one another, nor tested against the width of the
  // field they belong to. A repeated or impossible code therefore compiles, and has to be caught
  // by reading the table.
  return true;
}

// The counterpart of texts_fit for rows that also carry a clause code. It is a separate template
// because the row type and the limit both differ: a name of 40 bytes would pass as a text but must
// be refused here. As above, the array reference supplies the row count, and the lengths are those
// of the converted literals: the Japanese name of element 0x03 has 12 double-byte characters, 24
// bytes in code page 932, but would need 36 in UTF-8 and be refused.
template <std::size_t N>
constexpr bool names_fit(const NameRow (&rows)[N]) {
  // Both names are held to the same limit, because lookup can copy either or both, depending on
  // which pointers its caller passes. A long Japanese name is thus refused even where callers
  // would ask for the English one only.
  for (const NameRow& r : rows)
    if (!fits(r.ja, kNameLimit) || !fits(r.en, kNameLimit)) return false;
  // Neither the code nor the clause is checked. The order of rows is free, as lookup compares them
  // one by one from the start; 0x0F stands before 0x03 in kMessageTypes. A duplicate code would
  // compile too, but its second row could never be found, because the first match wins. A clause
  // of 0 is a valid row value: lookup copies the names and returns 0, while -1 is its answer for
  // an unknown code.
  return true;
}

}  // namespace

// Defines one value table: the row array, its length check and the public table that points at the
// rows. The rows come in through __VA_ARGS__ because braces do not shield commas from the
// preprocessor: {1, "a", "b"} arrives as three arguments and is put together again. The array gets
// internal linkage and a name derived from the table, as kSignal gives kSignalRows. The expansion
// ends in its own semicolon, so uses are written without one, and it relies on standing inside
// namespace q931 after texts_fit.
#define Q931_TEXT_TABLE(name, ...)                  \
  namespace {                                       \
  constexpr TextRow name##Rows[] = {__VA_ARGS__};   \
  static_assert(texts_fit(name##Rows), #name);      \
  }                                                 \
  const TextTable name = {name##Rows, std::size(name##Rows)};

// The same three steps for NameRow tables, checked against the shorter name limit. The count is
// taken from the array by std::size, so adding a row needs no other edit here: the 25 rows of
// kMessageTypes give a count of 25, which bounds the loop in lookup. A const object at namespace
// scope is local to its source file unless it has been declared extern before, so a new table, of
// either kind, also needs a declaration in the header before other files can use it.
#define Q931_NAME_TABLE(name, ...)                  \
  namespace {                                       \
  constexpr NameRow name##Rows[] = {__VA_ARGS__};   \
  static_assert(names_fit(name##Rows), #name);      \
  }                                                 \
  const NameTable name = {name##Rows, std::size(name##Rows)};

// ---------------------------------------------------------------------------
// Names

Q931_NAME_TABLE(kMessageTypes,
  {0x01, "呼出", "ALERTING", 311},
  {0x02, "呼設定受付", "CALL PROCEEDING", 312},
  {0x07, "応答", "CONNECT", 313},
  {0x0F, "応答確認", "CONNECT ACKNOWLEDGE", 314},
  {0x03, "経過表示", "PROGRESS", 318},
  {0x05, "呼設定", "SETUP", 3114},
  {0x0D, "呼設定確認", "SETUP ACKNOWLEDGE", 3115},
  {0x26, "再開", "RESUME", 3111},
  {0x2E, "再開確認", "RESUME ACKNOWLEDGE", 3112},
  {0x22, "再開拒否", "RESUME REJECT", 3113},
  {0x25, "中断", "SUSPEND", 3118},
  {0x2D, "中断確認", "SUSPEND ACKNOWLEDGE", 3119},
  {0x21, "中断拒否", "SUSPEND REJECT", 3120},
  {0x20, "ユーザー情報", "USER INFORMATION", 0},
  {0x45, "切断", "DISCONNECT", 315},
  {0x4D, "開放", "RELEASE", 319},
  {0x5A, "開放完了", "RELEASE COMPLETE", 3110},
  {0x46, "初期設定", "RESTART", 0},
  {0x4E, "初期設定確認", "RESTART ACKNOWLEDGE", 0},
  {0x60, "分割", "SEGMENT", 0},
  {0x79, "輻輳制御", "CONGESTION CONTROL", 0},
  {0x7B, "付加情報", "INFORMATION", 316},
  {0x6E, "通知", "NOTIFY", 317},
  {0x7D, "状態表示", "STATUS", 3116},
  {0x75, "状態問合", "STATUS ENQUIRY", 3117})

Q931_NAME_TABLE(kElements,
  {0x00, "分割メッセージ", "Segmented Message", 0},
  {0x04, "伝達能力", "Bearer capability", 455},
  {0x08, "理由表示", "Cause", 4512},
  {0x10, "呼識別", "Call identify", 456},
  {0x14, "呼状態", "Call state", 457},
  {0x18, "チャネル識別子", "Channel identification", 4513},
  {0x1E, "経過識別子", "Progress indicator", 4523},
  {0x20, "網特有ファシリティ", "Network specific facilities", 4521},
  {0x27, "通知識別子", "Notification indicator", 4522},
  {0x28, "表示", "Display", 4516},
  {0x29, "日時", "Date/Time", 4515},
  {0x2C, "キーパッドファシリティ", "Keypad facility", 4518},
  {0x34, "シグナル", "Signal", 4528},
  {0x6C, "発番号", "Calling party number", 4510},
  {0x6D, "発サブアドレス", "Calling party subaddress", 4511},
  {0x70, "着番号", "Called party number", 458},
  {0x71, "着サブアドレス", "Called party subaddress", 459},
  {0x78, "中継網選択", "Transmit network selection", 4529},
  {0x79, "初期設定表示", "Restart indicator", 4525},
  {0x7C, "低位レイヤ整合性", "Low layer compatibility", 4519},
  {0xA0, "モアデータ", "more data", 0},
  {0x7D, "高位レイヤ整合性", "High layer compatibility", 4517},
  {0x7E, "ユーザ・ユーザ", "User - user", 4530},
  {0x01, "料金通知", "Advise of charge", 0},
  {0x03, "発信専用チャンネル識別子", "Blocking channel identification", 0},
  {0x06, "汎用通知", "General notification", 0},
  {0x74, "転送元番号", "Redirecting number", 0})

// ---------------------------------------------------------------------------
// Bearer capability

Q931_TEXT_TABLE(kBearerCodingStandard,
  {0, "ＩＴＵ－Ｔ勧告及びＴＴＣ標準", "ITU-T recommendation and TTC standard"})

Q931_TEXT_TABLE(kBearerCapability,
  {0, "音声", "Speech"},
  {8, "非制限デジタル情報", "Unrestricted digital information"},
  {16, "3.1 KHz オーディオ", "3.1 KHz Audio"})

Q931_TEXT_TABLE(kBearerTransferMode,
  {0, "回線交換", "Circuit mode"},
  {2, "パケット交換", "Packet mode"})

Q931_TEXT_TABLE(kBearerTransferRate,
  {16, "64 Kbit/s", "64 Kbit/s"},
  {19, "384 Kbit/s", "384 Kbit/s"},
  {21, "1536 Kbit/s", "1536 Kbit/s"})

Q931_TEXT_TABLE(kBearerLayer1Protocol,
  {1, "ＴＴＣ標準速度整合 (JT-V110/X30)", "TTC standarized rate adaption (JT-V110/X30)"},
  {2, "ＴＴＣ標準 JT-G711 μ－Law 音声", "TTC standard JT-G711 mu-law speech"},
  {9, "ＴＴＣ標準速度整合 ＨＤＬＣフラグスタッフィング (JT-X31)",
   "TTC standarized rate adaption (JT-X31) HDLC flag stuffing"})

Q931_TEXT_TABLE(kBearerSyncAsync,
  {0, "同期", "Synchronous"})

Q931_TEXT_TABLE(kBearerNegotiation,
  {0, "インバンド交渉不可", "In-band negotiation not possible"})

Q931_TEXT_TABLE(kBearerUserRate,
  {12, "32Kbits/s 標準 JT-1460", "32Kbits/s Standard JT-1460"},
  {15, "56Kbits/s 勧告 V.6", "56Kbits/s Recommendation V.6"})

Q931_TEXT_TABLE(kBearerLayer2Protocol,
  {2, "ＴＴＣ標準 JT-Q931", "TTC standard JT-Q931"},
  {6, "ＴＴＣ標準 JT-X25 リンクレイヤ", "TTC standard JT-X25 link layer"})

Q931_TEXT_TABLE(kBearerLayer3Protocol,
  {2, "ＴＴＣ標準 JT-Q931", "TTC standard JT-Q931"},
  {6, "ＴＴＣ標準 JT-X25 パケットレイヤ", "TTC standard JT-X25 Pakcet layer"})

// ---------------------------------------------------------------------------
// High layer compatibility

Q931_TEXT_TABLE(kHlcCodingStandard,
  {0, "ITU-T勧告及びTTC標準", "ITU-T recommendation and TTC standard"},
  {1, "ISO/IEC標準", "ISO/IEC standard"},
  {2, "国内標準", "national standard"},
  {3, "網特有標準", "network specific standard"})

Q931_TEXT_TABLE(kHlcInterpretation,
  {4, "最初の高位レイヤ特性識別（ｵｸﾃｯﾄ４）を使用",
   "First high layer characteristics identification (in octet 4) to be used"})

// The English text is Q.931's own name for this code point.
Q931_TEXT_TABLE(kHlcPresentation,
  {1, "高位レイヤプロトコルプロファイル（詳細属性なし）",
   "High layer protocol profile (without specification of attributes)"})

Q931_TEXT_TABLE(kHlcCharacteristics,
  {1, "電話", "Telephony"},
  {4, "G2/G3ファクシミリ（勧告F.182）", "Group 2/3 (Recommendation F.182)"},
  {33, "G4ファクシミリ（クラス１）（勧告F.184）",
   "Group 4 Facsimile (class 1) (Recommendation F.184)"},
  {36, "テレックスサービス（勧告F.230）及び G4ファクシミリ（勧告F.184）",
   "Telex service (recommendation F.230) and Group 4 Facsimile (Recommendation F.184)"},
  {40, "テレックスサービス（勧告F.220）", "Telec Service (Recommendation F.220)"},
  {49, "テレックスサービス（勧告F.200）", "Telex Service (Recommendation F.200)"},
  {50, "シンタックスベースのビデオテックス（勧告F.300、T.102）",
   "Videotex in Syntax base (Recommendation F.300 and T.102)"},
  {51, "ゲートウエイあるいはインターワーキングユニット経由でインタワークする国際ビデオテックス（勧告F.300、T.101）",
   "International Videotex, which interworks by way of Gateways or Interworking units (Standard JT-X400 series)"},
  {53, "テレックスサービス（勧告F.60）", "Telex Service (Recommendation F.60)"},
  {56, "メッセージ・ハンドリング・システムズ（MHS）（標準JT-X400シリーズ）",
   "Message Handling Systems (MHS) (Standard JY-X400 series)"},
  {65, "OSIアプリケーション（勧告X.200シリーズ）", "OSI Application (Recommendation X.200 seires)"},
  {94, "保守のために予約済み", "Reserved for maintenance"},
  {95, "マネージメントのために予約済み", "reserved for management"},
  {96, "オーディオビジュアル（勧告F.721）", "Audio Visual (Recommendation F.721)"},
  {97, "オーディオビジュアルサービスのために予約済み（勧告F.700シリーズ）",
   "Reserved for Audio Visual service (Recommendation F.700 series)"})

// ---------------------------------------------------------------------------
// Numbers, subaddresses and networks

Q931_TEXT_TABLE(kNumberType,
  {0, "不定", "unknown"},
  {1, "(invalid) 国際番号", "(invalid) international number"},
  {2, "(invalid) 国内番号", "(invalid) national number"},
  {3, "(invalid) 網特有番号", "(invalid) network specific number"},
  {4, "(invalid) 市内番号", "(invalid) subscriber number"},
  {6, "(invalid) 短縮番号", "(invalid) abbreviated number"},
  {7, "(invalid) 拡張のために予約済み", "(invalid) reserved for extension"})

Q931_TEXT_TABLE(kNumberingPlan,
  {0, "不定", "unknown"},
  {1, "ＩＳＤＮ／番号計画 （勧告 E.164）",
   "ISDN/telephony numbering plan (recommendation E.164)"},
  {3, "データ番号計画 （勧告 X.121）", "Data numbering plan (recommendation X.121)"},
  {4, "テレックス番号計画（勧告 F.69）", "telex numbering plan (recommendation F.69)"},
  {8, "国内番号計画", "national standard numbering plan"},
  {9, "私設番号計画", "private numbering plan"},
  {15, "拡張のために予約済み", "reserved for extension"})

Q931_TEXT_TABLE(kPresentation,
  {0, "表示可", "Presentation allowed"},
  {1, "表示不可", "Presentation restricted"},
  {2, "相互接続条件により表示できる番号なし",
   "Numbering not available due to interworking condition"},
  {3, "予約済み", "reserved"})

Q931_TEXT_TABLE(kScreening,
  {0, "ユーザ投入、網検証なし", "User-provided, not screened"},
  {1, "ユーザ投入、網検証あり、成功", "User-provided, verified and passed"},
  {2, "ユーザ投入、網検証あり、失敗", "User-provided, verified and failed"},
  {3, "網投入", "Network provided"})

Q931_TEXT_TABLE(kSubaddressType,
  {0, "NSAP (X.213/ISO 8348 AD2)", "NSAP (X.213/ISO 8348 AD2)"},
  {2, "ユーザ特有サブアドレス", "User specified subaddress"})

Q931_TEXT_TABLE(kOddEven,
  {0, "アドレス信号の数は偶数", "even number of address signals"},
  {1, "アドレス信号の数は奇数", "odd number of address signals"})

Q931_TEXT_TABLE(kTransitNetworkType,
  {0, "ユーザ定義", "User Defined"},
  {2, "国内網識別", "National network identification"},
  {3, "国際網識別", "International network identification"})

Q931_TEXT_TABLE(kTransitNetworkPlan,
  {0, "不定", "Unknown"},
  {1, "キャリア識別コード", "Carrier indentification code"},
  {3, "データ網識別コード（勧告X.121）",
   "Data network identification code (Recommendation X.121)"})

Q931_TEXT_TABLE(kNsfNetworkType,
  {0, "ユーザー定義", "User Definition"},
  {2, "国内網", "National Network"},
  {3, "国際網", "International Network"})

Q931_TEXT_TABLE(kNsfNetworkPlan,
  {0, "未定義", "Undefined"},
  {1, "キャリア識別子コード", "Carrier identification code"},
  {3, "データ網識別子コード（勧告X.121）",
   "Data network identification code (Recommendation X.121)"})

// ---------------------------------------------------------------------------
// Cause

Q931_TEXT_TABLE(kCauseCodingStandard,
  {0, "ITU-T勧告及びTTC標準", "ITU-T recommendation and TTC standard"},
  {1, "他の国際機構のために予約済み", "Reserved fro the other international standard"},
  {2, "国内標準", "National standard"},
  {3, "オクテット３のビット４～１で示す生成源特有標準",
   "Location specific standard indicated by bits 4-1 of octet 3"})

Q931_TEXT_TABLE(kCauseLocation,
  {0, "ユーザ（Ｕ）", "User (U)"},
  {1, "ローカルユーザ収容私設網（自分側）（ＬＰＮ）",
   "Local user private network (local side) (LPN)"},
  {2, "ローカルユーザ収容公衆網（自分側）（ＬＮ）",
   "Local user public network (local side) (LN)"},
  {3, "中継網（ＴＮ）", "Transit network (TN)"},
  {4, "リモートユーザ収容公衆網（相手側）（ＲＮ）",
   "Remote user public network (remote side) (RN)"},
  {5, "リモートユーザ収容私設網（相手側）（ＲＰＮ）",
   "Remote user private network (remote side) (RPN)"},
  {7, "国際網（ＩＮＴＬ）", "International network (INTL)"},
  {10, "インターワーキング先の網（Ｂ１）", "Interwaorking network (B1)"})

// Value 0 names Recommendation Q.931 itself; its texts follow the form of the
// other recommendation texts.
Q931_TEXT_TABLE(kCauseRecommendation,
  {0, "勧告 Q.931", "Recommendation Q.931"},
  {3, "勧告 X.21", "Recommendation X.21"},
  {4, "ＴＴＣ標準 JT-X25", "TTC standard JT-X25"})

Q931_TEXT_TABLE(kCauseClass,
  {0, "正常イベント", "Normal event"},
  {1, "正常イベント", "Normal event"},
  {2, "リソース使用不可", "Resource unavailable"},
  {3, "サービス又はオプションの利用不可", "Service or option not available"},
  {4, "サービス又はオプションの未提供", "Service or option not implemented"},
  {5, "無効メッセージ", "Invalid message"},
  {6, "手順誤り", "Procedure error"},
  {7, "インターワーキング", "Interworking"})

Q931_TEXT_TABLE(kCauseValue,
  {1, "#1 欠番", "#1 Unallocated number"},
  {2, "#2 指定中継網へのルートなし", "#2 No route to specified transit network"},
  {3, "#3 相手へのルートなし", "#3 No route to destination"},
  {6, "#6 チャネル利用不可", "#6 Channel unavailable"},
  {7, "#7 呼が設定済みのチャネルへ着信", "#7 Call delivered to an established channel"},
  {16, "#16 正常切断", "#16 Normal disconnection"},
  {17, "#17 着ユーザビジー", "#17 User busy"},
  {18, "#18 着ユーザレスポンスなし", "#18 No user responding"},
  {19, "#19 着ユーザ応答なし（呼出中）", "#19 No answer from user (user alerted)"},
  {20, "#20 加入者不在", "#20 Subscriber absent"},
  {21, "#21 通信拒否", "#21 Call rejected"},
  {22, "#22 相手加入者番号変更", "#22 Subscriber number changed"},
  {26, "#26 選択されなかったユーザの切断復旧", "#26 Non-selected user clearing"},
  {27, "#27 着側インターフェース起動不可", "#27 Destination interface not active"},
  {28, "#28 無効番号フォーマット（不完全番号）",
   "#28 Invalid number format (incomplete number)"},
  {29, "#29 ファシリティ拒否", "#29 Facility rejected"},
  {30, "#30 状態問合せへの応答", "#30 Response to STATUS ENQUIRY"},
  {31, "#31 その他の正常クラス", "#31 Normal class, unspecified"},
  {34, "#34 利用可回線/チャネルなし", "#34 No circuit/channel available "},
  {38, "#38 網故障", "#38 Network out of order"},
  {41, "#41 一時的失敗", "#41 Temporary failure"},
  {42, "#42 交換機輻輳", "#42 Switching equipment congestion"},
  {43, "#43 アクセス情報", "#43 Acces information discarded"},
  {44, "#44 要求回線/チャネル利用不可", "#44 Requested circuit/channel not available"},
  {47, "#47 その他のリソース利用不可クラス", "#47 Resource unavailable class, unspecified"},
  {49, "#49 ＱＯＳ利用不可", "#49 Quality of Service not available"},
  {50, "#50 要求ファシリティ未契約", "#50 Requested facility not subscribed"},
  {57, "#57 伝達能力不許可", "#57 Bearer capability not permitted"},
  {58, "#58 現在利用不可伝達能力", "#58 Bearer capability not presently available"},
  {63, "#63 その他のサービス又はオプションの利用不可クラス",
   "#63 Service or option not available class, unspecified"},
  {65, "#65 未提供伝達能力指定", "#65 Non-implemented bearer capability specified"},
  {66, "#66 未提供チャネル種別指定", "#66 Non-implemented channel type specified"},
  {69, "#69 未提供ファシリティ要求", "#69 Non-impremented facility requested"},
  {70, "#70 制限デジタル情報転送能力のみ可能",
   "#70 Only restricted digital information bearer capability available"},
  {79, "#79 その他のサービス又はオプションの未提供クラス",
   "#79 Service or option not implemented class, unspecified"},
  {81, "#81 無効呼番号値使用", "#81 Invalid call reference values used"},
  {82, "#82 無効チャネル番号使用", "#82 Invalid channel number used"},
  {83, "#83 指定された中断呼識別番号未使用",
   "#83 Specified suspended call identity number not used"},
  {84, "#84 中断呼識別番号使用中", "#84 Suspended call identity number in use"},
  {85, "#85 中断呼なし", "#85 No suspended call"},
  {86, "#86 指定中断呼切断復旧済み", "#86 Specified suspended call has been cleared"},
  {87, "#87 ユーザはＣＵＧのメンバーではない", "#87 User is not CUG member"},
  {88, "#88 端末属性不一致", "#88 Incompatible destination"},
  {91, "#91 無効中継網選択", "#91 Invalid transit network selection"},
  {95, "#95 その他の無効メッセージクラス", "#95 Invalid message class, unspecified"},
  {96, "#96 必須情報要素不足", "#96 Mandatory information element is missing"},
  {97, "#97 メッセージ種別未定義又は未提供", "#97 Message type not defined or not implemented"},
  {98, "#98 呼状態とメッセージ不一致又はメッセージ種別未定義又は未提供",
   "#98 Message incompatible with call state or message type not defined or not implemented"},
  {99, "#99 情報要素未定義又は未提供", "#99 Information element not defined or not implemented"},
  {100, "#100 情報要素の内容が無効", "#100 Invalid information element contents"},
  {101, "#101 呼状態とメッセージ不一致", "#101 Nessage incompatible with call state"},
  {102, "#102 タイマ満了による回復", "#102 Recovery on timer expiry"},
  {111, "#111 その他の手順誤りクラス", "#111 Procedure error class, unspecified"},
  {127, "#127 その他のインターワーキングクラス", "#127 Interworking class, unspecified"})

// ---------------------------------------------------------------------------
// Channel identification and restart indicator

Q931_TEXT_TABLE(kChannelInterfaceIdPresent,
  {0, "暗黙のうちに識別されるネットワーク", "interface implicitly identified"},
  {1, "オクテット3.1から始まる１以上のオクテットで明確に識別されるインターフェース",
   "interface explicitly identified in one or more octets, beggining with octet 3.1"})

Q931_TEXT_TABLE(kChannelInterfaceType,
  {0, "基本インターフェース", "basic interface"},
  {1, "他のインターフェース", "other interface"})

Q931_TEXT_TABLE(kChannelExclusive,
  {0, "指定チャネルは変更可", "Indicated channel is preferred"},
  {1, "指定チャネル変更不可", "exclusive, only the indicated channel is acceptable"})

Q931_TEXT_TABLE(kChannelDChannel,
  {0, "指定チャネルはＤチャネルではない", "the channel identified is not the D-channel"},
  {1, "指定チャネルはＤチャネルである", "the channel identified is the D-channel"})

Q931_TEXT_TABLE(kChannelSelectionBasic,
  {0, "チャネルなし", "no channel"},
  {1, "B1 チャネル", "B1 channel"},
  {2, "B2 チャネル", "B2 channel"},
  {3, "任意のチャネル", "any channel"})

Q931_TEXT_TABLE(kChannelSelectionOther,
  {0, "チャネルなし", "no channel"},
  {1, "次のオクテット以下で指定される", "as indicated in following octets"},
  {2, "予約済み", "reserved"},
  {3, "任意のチャネル", "any channel"})

Q931_TEXT_TABLE(kChannelCodingStandard,
  {0, "ITU-T勧告及びTTC標準", "ITU-T recommendation and TTC standard"},
  {1, "ISO/IEC標準", "ISO/IEC standard"},
  {2, "国内標準", "national standard"},
  {3, "網特有標準", "network specific standard"})

Q931_TEXT_TABLE(kChannelNumberMap,
  {0, "チャネルが次のオクテットに番号で表示される",
   "channel is indicated by the number in the following octet"},
  {1, "チャネルが次のオクテットにスロットマップで示される",
   "channel is indicated by the slot map in the following octet"})

Q931_TEXT_TABLE(kChannelType,
  {3, "B チャネルユニット", "B-channel units"},
  {6, "H0 チャネルユニット", "H0 channel units"},
  {8, "H1 チャネルユニット", "H1 channel units"},
  {9, "H12 チャネルユニット", "H12 channel units"})

Q931_TEXT_TABLE(kRestartClass,
  {0, "表示されたチャネル", "Indicated Channel"},
  {6, "１つのインターフェイス", "Single Interface"},
  {7, "全インターフェイス", "All interface"})

// ---------------------------------------------------------------------------
// Call state, progress and other indications

Q931_TEXT_TABLE(kCallStateCodingStandard,
  {0, "ＩＴＵ－Ｔ勧告及びＴＴＣ標準", "ITU-T recommendation and TTC standard"})

Q931_TEXT_TABLE(kCallState,
  {0, "（端末側状態）U0 - 空, （網側状態）N0 - 空",
   "(User State) U0 - Null, (Network State) N0 - Null"},
  {1, "（端末側状態）U1 - 発呼, （網側状態）N1 - 発呼",
   "(User State) U1 - Call initiated, (Network State) N1 - Call initiated"},
  {3, "（端末側状態）U3 - 発呼受付, （網側状態）N3 - 発呼受付",
   "(User State) U3 - Outgoing call proceeding, (Network State) N3 - Outgoing call proceeding"},
  {4, "（端末側状態）U4 - 呼出通知, （網側状態）N4 - 呼出通知",
   "(User State) U4 - Call delivered, (Network State) N4 - Call delivered"},
  {6, "（端末側状態）U6 - 着呼, （網側状態）N6 - 着呼",
   "(User State) U6 - Call present, (Network State) N6 - Call present"},
  {7, "（端末側状態）U7 - 呼出中, （網側状態）N7 - 呼出中",
   "(User State) U7 - Call received, (Network State) N7 - Call received"},
  {8, "（端末側状態）U8 - 応答, （網側状態）N8 - 応答",
   "(User State) U8 - Connect request, (Network State) N8 - Connect request"},
  {9, "（端末側状態）U9 - 着呼受付, （網側状態）N9 - 着呼受付",
   "(User State) U9 - Incoming call proceeding, (Network State) N9 - Incoming call proceeding"},
  {10, "（端末側状態）U10 - 通信中, （網側状態）N10 - 通信中",
   "(User State) U10 - Active, (Network State) N10 - Active"},
  {11, "（端末側状態）U11 - 切断要求, （網側状態）N11 - 切断要求",
   "(User State) U11 - Disconnect request, (Network State) N11 - Disconnect request"},
  {15, "（端末側状態）U15 - 中断要求, （網側状態）N15 - 中断要求",
   "(User State) U15 - Suspend request, (Network State) N15 - Suspend request"},
  {17, "（端末側状態）U17 - 再開要求, （網側状態）N17 - 再開要求",
   "(User State) U17 - Resume request, (Network State) N17 - Resume request"},
  {19, "（端末側状態）U19 - 解放要求, （網側状態）N19 - 解放要求",
   "(User State) U19 - Release request, (Network State) N19 - Release request"},
  {22, "（端末側状態）（予約済み), （網側状態）N122 - 呼破棄",
   "(User State) (reserved), (Network State) N22 - Call abort"})

Q931_TEXT_TABLE(kProgressCodingStandard,
  {0, "ITU-T勧告及びTTC標準", "ITU-T recommendation and TTC standard"},
  {1, "ISO/IEC標準", "ISO/IEC standard"},
  {2, "国内標準", "national standard"},
  {3, "生成源で定義された標準", "Standard defined by location"})

Q931_TEXT_TABLE(kProgressLocation,
  {0, "ユーザ", "User"},
  {1, "ローカルユーザ収容私設網（自分側）", "Private Network serving the local user"},
  {2, "ローカルユーザ収容公衆網（自分側）", "Public network serving the local user"},
  {3, "中継網", "Transmit network"},
  {4, "リモートユーザ収容公衆網（相手側）", "Public network serving the remote user"},
  {5, "リモートユーザ収容私設網（相手側）", "Private network serving the remote user"},
  {6, "相互接続先の網", "Network beyond interworking point"})

Q931_TEXT_TABLE(kProgressDescription,
  {1, "呼がISDNエンド・エンドでない。これ以降の経過情報は、インバンド信号となる",
   "Call is not ISDN end-end. Further call progress information may be available in-band"},
  {2, "非ISDN着側アドレス", "Non-ISDN destination address"},
  {3, "非ISDN発側アドレス", "Non-ISDN origination address"},
  {4, "呼のISDNへの復帰", "Return of call to ISDN"},
  {5, "インターワーキングが発生し、その結果テレコムサービスが変更された",
   "Interworking has occured, therefore the telecommunication service is changed"},
  {8, "インバンド信号ないし、適当なパターンが利用可能",
   "In-band signal or appropriate pattern available"})

Q931_TEXT_TABLE(kNotification,
  {0, "ユーザ中断", "User Suspended"},
  {1, "ユーザ再開", "User Resumed"},
  {2, "ベアラサービス変更", "Bearer service change"})

Q931_TEXT_TABLE(kSignal,
  {0x00, "ダイヤルトーン　オン", "Dial tone on"},
  {0x01, "呼出音　オン", "Ring back tone on"},
  {0x02, "割り込みトーン　オン", "Intercept tone on"},
  {0x03, "網輻輳トーン　オン", "Network congestion on"},
  {0x04, "ビジートーン　オン", "Busy tone on"},
  {0x05, "確認トーン　オン", "Confirm tone on"},
  {0x06, "応答トーン　オン", "Answer tone on"},
  {0x07, "コールウエイティングトーン　オン", "Call waiting tone on"},
  {0x08, "オフフック警告トーン　オン", "Off-Hook warning tone on"},
  {0x09, "プリエンプティショントーン　オン", "Preemption on"},
  {0x3F, "トーン　オフ", "Tone off"},
  {0x40, "呼出　オン　パターン０", "Alerting on Pattern 0"},
  {0x41, "呼出　オン　パターン１", "Alerting on Pattern 1"},
  {0x42, "呼出　オン　パターン２", "Alerting on Pattern 2"},
  {0x43, "呼出　オン　パターン３", "Alerting on Pattern 3"},
  {0x44, "呼出　オン　パターン４", "Alerting on Pattern 4"},
  {0x45, "呼出　オン　パターン５", "Alerting on Pattern 5"},
  {0x46, "呼出　オン　パターン６", "Alerting on Pattern 6"},
  {0x47, "呼出　オン　パターン７", "Alerting on Pattern 7"},
  {0x4F, "呼出　オフ", "Alerting off"})

Q931_TEXT_TABLE(kCongestionLevel,
  {0, "RR（受信者受信可）", "RR (receiver ready)"},
  {15, "RNR（受信者受信不可）", "RNR (reveiver not ready)"})

// ---------------------------------------------------------------------------
// User-user

Q931_TEXT_TABLE(kUserProtocol,
  {0, "ユーザ特有プロトコル", "User-specific protocol"},
  {1, "OSI高位レイヤプロトコル", "OSI High layer protocols"},
  {2, "勧告X.244", "Recommendation X.244"},
  {3, "システム管理コンバージェンス機能のために予約済み",
   "Reserved for system management convergence function"},
  {4, "IA5キャラクタ", "IA5 Characters"},
  {5, "勧告X.208/209 符号化ユーザー情報", "Recommendation X.208/209 coding user information"},
  {7, "TTC標準 JT-V120 速度整合", "TTC standard JT-V120 rate adoption"},
  {8, "TTC標準 JT-Q931 ユーザ・網呼制御メッセージ",
   "TTC standard JT-Q931 user-network call control message"},
  {0x40, "国内利用", "National Use"},
  {0x41, "国内利用　勧告X.208/209(ASN.1）", "National Use : Recommendation X.208/209 (ASN.1)"},
  {0x42, "国内利用　PBX間デジタルインターフェイス（共通チャネル形信号方式）",
   "National Use : digital interface among PBX"})

}  // namespace q931
