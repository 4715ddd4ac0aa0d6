/*
 * q931text: decoding of ISDN call-control message types and information
 * elements (ITU-T Q.931 as adopted by TTC JT-Q931) into numbers and parallel
 * Japanese and English texts.
 *
 * Two lookups give the names of a message type or an element identifier; one
 * decoder per element (named after its Q.931 clause, sub_xf_455 for 4.5.5)
 * fills a fixed record of the caller's with the element's fields.
 *
 * Records are flat C structs of 32-bit signed integers, text pairs and byte
 * areas; their layout is the interface with callers and is checked below.
 * Conventions shared by every decoder:
 *   - the element pointer points at the identifier (byte 0); byte 1 is the
 *     length, the standard's octet N is byte N-1;
 *   - the whole record is cleared first, whatever the element holds;
 *   - identifier, length and octets taken whole are stored sign-extended
 *     (a length byte 0x90 is stored as -112);
 *   - bit fields are right-aligned values of the bits the field names;
 *   - a value without a text leaves its text pair all zero, so an empty
 *     English half means "no text";
 *   - decoders read octets at fixed positions, some whatever the length byte
 *     says; each function below states the bytes the caller's buffer must
 *     hold;
 *   - copies into byte areas never exceed the area and always leave a
 *     terminating zero.
 *
 * Japanese texts are code page 932 (Shift_JIS) bytes, English texts ASCII.
 *
 * Thread-safety: the library keeps no state; every export may be called from
 * any thread at the same time, as long as callers do not share an output
 * buffer.
 */
#ifndef Q931TEXT_H
#define Q931TEXT_H

#include <stddef.h>
#include <stdint.h>

#include "ulm_export.h"

#ifdef __cplusplus
#define Q931_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define Q931_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

ULM_EXTERN_C_BEGIN

/* A Japanese (code page 932) and an English (ASCII) NUL-terminated text. */
typedef struct ie_text {
  char ja[128];
  char en[128];
} ie_text;

/* Bearer capability (identifier 0x04). */
typedef struct bearer_cap_info {
  int32_t id;
  int32_t length;
  int32_t octet3_ext;
  int32_t coding_standard;          /* octet 3 bits 7-6 */
  ie_text coding_standard_text;
  int32_t transfer_capability;      /* octet 3 bits 5-1 */
  ie_text transfer_capability_text;
  int32_t octet4_ext;
  int32_t transfer_mode;            /* octet 4 bits 7-6 */
  ie_text transfer_mode_text;
  int32_t transfer_rate;            /* octet 4 bits 5-1 */
  ie_text transfer_rate_text;
  int32_t layer1_present;
  int32_t layer1_ext;
  int32_t layer1_id;                /* bits 7-6 */
  int32_t layer1_protocol;          /* bits 5-1 */
  ie_text layer1_protocol_text;
  int32_t octet5a_present;
  int32_t octet5a_ext;
  int32_t sync_async;               /* octet 5a bit 7 */
  ie_text sync_async_text;
  int32_t negotiation;              /* octet 5a bit 6 */
  ie_text negotiation_text;
  int32_t user_rate;                /* octet 5a bits 5-1 */
  ie_text user_rate_text;
  int32_t layer2_present;
  int32_t layer2_ext;
  int32_t layer2_id;
  int32_t layer2_protocol;
  ie_text layer2_protocol_text;
  int32_t layer3_present;
  int32_t layer3_ext;
  int32_t layer3_id;
  int32_t layer3_protocol;
  ie_text layer3_protocol_text;
} bearer_cap_info;

/* High layer compatibility (identifier 0x7D). */
typedef struct hlc_info {
  int32_t id;
  int32_t length;
  int32_t octet3_ext;
  int32_t coding_standard;          /* octet 3 bits 7-6 */
  ie_text coding_standard_text;
  int32_t interpretation;           /* octet 3 bits 5-3 */
  ie_text interpretation_text;
  int32_t presentation;             /* octet 3 bits 2-1 */
  ie_text presentation_text;
  int32_t octet4_ext;
  int32_t characteristics;          /* octet 4 bits 7-1 */
  ie_text characteristics_text;
  int32_t octet4a_present;
  int32_t octet4a_ext;
  int32_t ext_characteristics;      /* octet 4a bits 7-1 */
  ie_text ext_characteristics_text;
} hlc_info;

/* Low layer compatibility (identifier 0x7C); numbers only. */
typedef struct llc_info {
  int32_t id;
  int32_t length;
  int32_t octet3_ext;
  int32_t coding_standard;          /* octet 3 bits 7-6 */
  int32_t transfer_capability;      /* octet 3 bits 5-1 */
  int32_t octet3a_ext;
  int32_t negotiation_indicator;    /* octet 3a bit 7 */
  int32_t octet4_ext;
  int32_t transfer_mode;            /* octet 4 bits 7-6 */
  int32_t transfer_rate;            /* octet 4 bits 5-1 */
  int32_t octet4_1_present;
  int32_t octet4_1_ext;
  int32_t rate_multiplier;          /* octet 4.1 bits 7-1 */
  int32_t octet5_ext;
  int32_t layer1_id;                /* octet 5 bits 7-6 */
  int32_t layer1_protocol;          /* octet 5 bits 5-1 */
  int32_t octet5a_present;
  int32_t octet5a_ext;
  int32_t sync_async;               /* octet 5a bit 7 */
  int32_t negotiation;              /* octet 5a bit 6 */
  int32_t user_rate;                /* octet 5a bits 5-1 */
  int32_t octet5b_v110_present;     /* octet 5b for layer 1 protocol 1 */
  int32_t octet5b_ext;              /* either form of octet 5b */
  int32_t intermediate_rate;        /* bits 7-6 */
  int32_t nic_tx;                   /* bit 5 */
  int32_t nic_rx;                   /* bit 4 */
  int32_t flow_control_tx;          /* bit 3 */
  int32_t flow_control_rx;          /* bit 2 */
  int32_t octet5b_v120_present;     /* octet 5b for layer 1 protocol 8 */
  int32_t rate_adaption_header;     /* bit 7 */
  int32_t multiframe_support;       /* bit 6 */
  int32_t mode_of_operation;        /* bit 5 */
  int32_t lli_negotiation;          /* bit 4 */
  int32_t assignor_assignee;        /* bit 3 */
  int32_t inband_negotiation;       /* bit 2 */
  int32_t octet5c_ext;
  int32_t stop_bits;                /* octet 5c bits 7-6 */
  int32_t data_bits;                /* octet 5c bits 5-4 */
  int32_t parity;                   /* octet 5c bits 3-1 */
  int32_t octet5d_ext;
  int32_t duplex_mode;              /* octet 5d bit 7 */
  int32_t modem_type;               /* octet 5d bits 6-1 */
  int32_t octet6_ext;
  int32_t layer2_id;                /* octet 6 bits 7-6 */
  int32_t layer2_protocol;          /* octet 6 bits 5-1 */
  int32_t octet6a_present;
  int32_t octet6a_ext;
  int32_t layer2_mode;              /* octet 6a bits 7-6 */
  int32_t q933_use;                 /* octet 6a bits 2-1 */
  int32_t octet6b_ext;
  int32_t window_size;              /* octet 6b bits 7-1 */
  int32_t octet7_ext;
  int32_t layer3_id;                /* octet 7 bits 7-6 */
  int32_t layer3_protocol;          /* octet 7 bits 5-1 */
} llc_info;

/* Called party number (identifier 0x70). */
typedef struct called_number_info {
  int32_t id;
  int32_t length;
  int32_t octet3_ext;
  int32_t number_type;              /* octet 3 bits 7-5 */
  ie_text number_type_text;
  int32_t numbering_plan;           /* octet 3 bits 4-1 */
  ie_text numbering_plan_text;
  char digits[128];
} called_number_info;

/* Calling party number (identifier 0x6C). */
typedef struct calling_number_info {
  int32_t id;
  int32_t length;
  int32_t octet3_ext;
  int32_t number_type;              /* octet 3 bits 7-5 */
  ie_text number_type_text;
  int32_t numbering_plan;           /* octet 3 bits 4-1 */
  ie_text numbering_plan_text;
  int32_t octet3a_ext;
  int32_t presentation;             /* octet 3a bits 7-6 */
  ie_text presentation_text;
  int32_t screening;                /* octet 3a bits 2-1 */
  ie_text screening_text;
  char digits[128];
} calling_number_info;

/* Called and calling party subaddress (identifiers 0x71 and 0x6D). */
typedef struct subaddress_info {
  int32_t id;
  int32_t length;
  int32_t octet3_ext;
  int32_t subaddress_type;          /* octet 3 bits 7-5 */
  ie_text subaddress_type_text;
  int32_t odd_even;                 /* octet 3 bit 4 */
  ie_text odd_even_text;
  unsigned char information[128];
} subaddress_info;

/* Transit network selection (identifier 0x78). */
typedef struct transit_net_info {
  int32_t id;
  int32_t length;
  int32_t octet3_ext;
  int32_t network_type;             /* octet 3 bits 7-5 */
  ie_text network_type_text;
  int32_t network_plan;             /* octet 3 bits 4-1 */
  ie_text network_plan_text;
  char network_id[1024];
} transit_net_info;

/* Network-specific facilities (identifier 0x20). */
typedef struct nsf_info {
  int32_t id;
  int32_t length;
  int32_t network_id_length;        /* octet 3, whole */
  int32_t octet3_1_ext;
  int32_t network_type;             /* octet 3.1 bits 7-5 */
  ie_text network_type_text;
  int32_t network_plan;             /* octet 3.1 bits 4-1 */
  ie_text network_plan_text;
  char network_id[1024];
  int32_t facility;                 /* octet 4, whole */
} nsf_info;

/* Cause (identifier 0x08). */
typedef struct cause_info {
  int32_t id;
  int32_t length;
  int32_t octet3_ext;
  int32_t coding_standard;          /* octet 3 bits 7-6 */
  ie_text coding_standard_text;
  int32_t location;                 /* octet 3 bits 4-1 */
  ie_text location_text;
  int32_t octet3a_ext;
  int32_t recommendation;           /* octet 3a bits 7-1 */
  ie_text recommendation_text;
  int32_t octet4_ext;
  int32_t cause_class;              /* octet 4 bits 7-5 */
  ie_text cause_class_text;
  int32_t cause_value;              /* octet 4 bits 7-1 */
  ie_text cause_value_text;
} cause_info;

/* Channel identification (identifier 0x18). */
typedef struct channel_id_info {
  int32_t id;
  int32_t length;
  int32_t octet3_ext;
  int32_t interface_id_present;     /* octet 3 bit 7 */
  ie_text interface_id_present_text;
  int32_t interface_type;           /* octet 3 bit 6: 0 basic, 1 other */
  ie_text interface_type_text;
  int32_t exclusive;                /* octet 3 bit 4 */
  ie_text exclusive_text;
  int32_t d_channel;                /* octet 3 bit 3 */
  ie_text d_channel_text;
  int32_t channel_selection;        /* octet 3 bits 2-1 */
  ie_text channel_selection_text;
  int32_t octet3_1_ext;
  int32_t interface_id;             /* octet 3.1 bits 7-1 */
  int32_t octet3_2_present;
  int32_t octet3_2_ext;
  int32_t coding_standard;          /* octet 3.2 bits 7-6 */
  ie_text coding_standard_text;
  int32_t number_map;               /* octet 3.2 bit 5 */
  ie_text number_map_text;
  int32_t channel_type;             /* octet 3.2 bits 4-1 */
  ie_text channel_type_text;
  int32_t octet3_3_present;
  int32_t channel_number;           /* first octet 3.3, whole, 0 to 255 */
} channel_id_info;

/* Restart indicator (identifier 0x79). */
typedef struct restart_info {
  int32_t id;
  int32_t length;
  int32_t octet3_ext;
  int32_t restart_class;            /* octet 3 bits 3-1 */
  ie_text restart_class_text;
} restart_info;

/* Call state (identifier 0x14). */
typedef struct call_state_info {
  int32_t id;
  int32_t length;
  int32_t coding_standard;          /* octet 3 bits 8-7 */
  ie_text coding_standard_text;
  int32_t state;                    /* octet 3 bits 6-1 */
  ie_text state_text;
} call_state_info;

/* Progress indicator (identifier 0x1E). */
typedef struct progress_info {
  int32_t id;
  int32_t length;
  int32_t octet3_ext;
  int32_t coding_standard;          /* octet 3 bits 7-6 */
  ie_text coding_standard_text;
  int32_t location;                 /* octet 3 bits 4-1 */
  ie_text location_text;
  int32_t octet4_ext;
  int32_t description;              /* octet 4 bits 7-1 */
  ie_text description_text;
} progress_info;

/* Notification indicator (identifier 0x27). */
typedef struct notification_info {
  int32_t id;
  int32_t length;
  int32_t octet3_ext;
  int32_t description;              /* octet 3 bits 7-1 */
  ie_text description_text;
} notification_info;

/* Signal (identifier 0x34). */
typedef struct signal_info {
  int32_t id;
  int32_t length;
  int32_t value;                    /* octet 3, whole */
  ie_text value_text;
} signal_info;

/* Congestion level (single-octet element). */
typedef struct congestion_info {
  int32_t bit8;
  int32_t code;                     /* bits 7-5 */
  int32_t level;                    /* bits 4-1 */
  ie_text level_text;
} congestion_info;

/* Call identity (identifier 0x10). */
typedef struct call_identity_info {
  int32_t id;
  int32_t length;
  unsigned char identity[1024];
} call_identity_info;

/* Display (identifier 0x28). */
typedef struct display_info {
  int32_t id;
  int32_t length;
  char display[1024];
} display_info;

/* Keypad facility (identifier 0x2C). */
typedef struct keypad_info {
  int32_t id;
  int32_t length;
  char keypad[512];
} keypad_info;

/* Date/time (identifier 0x29): bytes 0 to 7, each whole and sign-extended. */
typedef struct date_time_info {
  int32_t id;
  int32_t length;
  int32_t year;
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
} date_time_info;

/* User-user (identifier 0x7E). */
typedef struct user_user_info {
  int32_t id;
  int32_t length;
  int32_t protocol;                 /* octet 3, whole */
  ie_text protocol_text;
  unsigned char information[1024];
} user_user_info;

/* Name lookups. Each copies the Japanese (code page 932) and English names
 * of the code, with their terminators, into ja and en and returns the clause
 * code (0 where there is none); -1 when the code is unknown, and then neither
 * buffer is touched. Buffers of 32 bytes each suffice for both lookups
 * (message types need 13 and 20, elements 25 and 32). */
ULM_EXPORT int sub_msg_type(int code, char* ja, char* en);
/* identifier is the unsigned byte value (0xA0, not -96). The clause code
 * names the decoder for the element (455 -> sub_xf_455). */
ULM_EXPORT int sub_info_elem(int identifier, char* ja, char* en);

/* Decoders. Each takes a pointer to the element's identifier and the
 * caller's record, clears the record and fills it; 0 on success, -1 for a
 * null pointer (nothing touched). "Reads" gives the bytes from the
 * identifier on that the caller's buffer must hold. */

/* Reads bytes 0-5 at most (6 bytes must be readable). */
ULM_EXPORT int sub_xf_455(const unsigned char* ie, bearer_cap_info* out);
/* Copies length bytes from byte 2; -1 for a length byte of 0x80 or above
 * (nothing copied). */
ULM_EXPORT int sub_xf_456(const unsigned char* ie, call_identity_info* out);
/* Reads bytes 0-2. */
ULM_EXPORT int sub_xf_457(const unsigned char* ie, call_state_info* out);
/* Reads bytes 0-2 and the length - 1 digits from byte 3. With a length of 0
 * or a length byte of 0x80 or above no digit is copied, the other fields are
 * filled and the result is -1. */
ULM_EXPORT int sub_xf_458(const unsigned char* ie, called_number_info* out);
/* One function under two names (called and calling party subaddress).
 * Reads bytes 0-2 and length - 1 bytes from byte 3; a negative count copies
 * nothing and gives -1 with the other fields filled. */
ULM_EXPORT int sub_xf_459(const unsigned char* ie, subaddress_info* out);
ULM_EXPORT int sub_xf_4511(const unsigned char* ie, subaddress_info* out);
/* Reads bytes 0-2, byte 3 when octet 3a is present, and the digits
 * (length - 2 from byte 4 with octet 3a, length - 1 from byte 3 without).
 * A negative count copies nothing and gives -1 with the other fields filled. */
ULM_EXPORT int sub_xf_4510(const unsigned char* ie, calling_number_info* out);
/* Reads bytes 0-3, and byte 4 when octet 3a is present. */
ULM_EXPORT int sub_xf_4512(const unsigned char* ie, cause_info* out);
/* Reads bytes 0-2, byte 3 when an interface identifier follows (whatever
 * the length), and octets 3.2 and 3.3 only within the length. */
ULM_EXPORT int sub_xf_4513(const unsigned char* ie, channel_id_info* out);
/* Takes a pointer to the single octet of the element. */
ULM_EXPORT int sub_xf_4514(const unsigned char* octet, congestion_info* out);
/* Reads bytes 0-7 whatever the length says. */
ULM_EXPORT int sub_xf_4515(const unsigned char* ie, date_time_info* out);
/* As sub_xf_456. */
ULM_EXPORT int sub_xf_4516(const unsigned char* ie, display_info* out);
/* Reads bytes 0-3, and byte 4 when octet 4a is decoded. */
ULM_EXPORT int sub_xf_4517(const unsigned char* ie, hlc_info* out);
/* As sub_xf_456. */
ULM_EXPORT int sub_xf_4518(const unsigned char* ie, keypad_info* out);
/* Walks the optional octets without comparing positions with the length:
 * up to 15 bytes (0-14) must be readable. */
ULM_EXPORT int sub_xf_4519(const unsigned char* ie, llc_info* out);
/* Reads bytes 0-3 (byte 3 is the facility octet when L is 0 or
 * negative); with a network identification length L of 1 or more also bytes
 * 4 to 3 + L, even beyond the element's length. */
ULM_EXPORT int sub_xf_4521(const unsigned char* ie, nsf_info* out);
/* Reads bytes 0-2. */
ULM_EXPORT int sub_xf_4522(const unsigned char* ie, notification_info* out);
/* Reads bytes 0-3. */
ULM_EXPORT int sub_xf_4523(const unsigned char* ie, progress_info* out);
/* Reads bytes 0-2. */
ULM_EXPORT int sub_xf_4525(const unsigned char* ie, restart_info* out);
/* Reads bytes 0-2. */
ULM_EXPORT int sub_xf_4528(const unsigned char* ie, signal_info* out);
/* As sub_xf_458, into the network identification. */
ULM_EXPORT int sub_xf_4529(const unsigned char* ie, transit_net_info* out);
/* Reads bytes 0-2 and the length - 1 bytes of user information from byte 3;
 * a negative count copies nothing and gives -1 with the other fields
 * filled. */
ULM_EXPORT int sub_xf_4530(const unsigned char* ie, user_user_info* out);

ULM_EXTERN_C_END

/* Record layouts: sizes and a few offsets of each record. */
Q931_STATIC_ASSERT(sizeof(ie_text) == 256, "ie_text size");
Q931_STATIC_ASSERT(offsetof(ie_text, en) == 128, "ie_text en");

Q931_STATIC_ASSERT(sizeof(bearer_cap_info) == 2660, "bearer_cap_info size");
Q931_STATIC_ASSERT(offsetof(bearer_cap_info, coding_standard_text) == 16, "bearer cs text");
Q931_STATIC_ASSERT(offsetof(bearer_cap_info, layer1_present) == 1056, "bearer layer1");
Q931_STATIC_ASSERT(offsetof(bearer_cap_info, octet5a_present) == 1328, "bearer 5a");
Q931_STATIC_ASSERT(offsetof(bearer_cap_info, layer2_present) == 2116, "bearer layer2");
Q931_STATIC_ASSERT(offsetof(bearer_cap_info, layer3_protocol_text) == 2404, "bearer l3 text");

Q931_STATIC_ASSERT(sizeof(hlc_info) == 1324, "hlc_info size");
Q931_STATIC_ASSERT(offsetof(hlc_info, interpretation) == 272, "hlc interpretation");
Q931_STATIC_ASSERT(offsetof(hlc_info, octet4_ext) == 792, "hlc octet 4");
Q931_STATIC_ASSERT(offsetof(hlc_info, octet4a_present) == 1056, "hlc octet 4a");
Q931_STATIC_ASSERT(offsetof(hlc_info, ext_characteristics_text) == 1068, "hlc ext text");

Q931_STATIC_ASSERT(sizeof(llc_info) == 216, "llc_info size");
Q931_STATIC_ASSERT(offsetof(llc_info, octet4_1_present) == 40, "llc octet 4.1");
Q931_STATIC_ASSERT(offsetof(llc_info, octet5b_v110_present) == 84, "llc octet 5b");
Q931_STATIC_ASSERT(offsetof(llc_info, octet5c_ext) == 140, "llc octet 5c");
Q931_STATIC_ASSERT(offsetof(llc_info, layer3_protocol) == 212, "llc layer 3");

Q931_STATIC_ASSERT(sizeof(called_number_info) == 660, "called_number_info size");
Q931_STATIC_ASSERT(offsetof(called_number_info, numbering_plan) == 272, "called plan");
Q931_STATIC_ASSERT(offsetof(called_number_info, digits) == 532, "called digits");

Q931_STATIC_ASSERT(sizeof(calling_number_info) == 1184, "calling_number_info size");
Q931_STATIC_ASSERT(offsetof(calling_number_info, octet3a_ext) == 532, "calling 3a");
Q931_STATIC_ASSERT(offsetof(calling_number_info, screening) == 796, "calling screening");
Q931_STATIC_ASSERT(offsetof(calling_number_info, digits) == 1056, "calling digits");

Q931_STATIC_ASSERT(sizeof(subaddress_info) == 660, "subaddress_info size");
Q931_STATIC_ASSERT(offsetof(subaddress_info, odd_even) == 272, "subaddress odd/even");
Q931_STATIC_ASSERT(offsetof(subaddress_info, information) == 532, "subaddress info");

Q931_STATIC_ASSERT(sizeof(transit_net_info) == 1556, "transit_net_info size");
Q931_STATIC_ASSERT(offsetof(transit_net_info, network_plan) == 272, "transit plan");
Q931_STATIC_ASSERT(offsetof(transit_net_info, network_id) == 532, "transit id");

Q931_STATIC_ASSERT(sizeof(nsf_info) == 1564, "nsf_info size");
Q931_STATIC_ASSERT(offsetof(nsf_info, network_type_text) == 20, "nsf type text");
Q931_STATIC_ASSERT(offsetof(nsf_info, network_id) == 536, "nsf id");
Q931_STATIC_ASSERT(offsetof(nsf_info, facility) == 1560, "nsf facility");

Q931_STATIC_ASSERT(sizeof(cause_info) == 1320, "cause_info size");
Q931_STATIC_ASSERT(offsetof(cause_info, octet3a_ext) == 532, "cause 3a");
Q931_STATIC_ASSERT(offsetof(cause_info, octet4_ext) == 796, "cause octet 4");
Q931_STATIC_ASSERT(offsetof(cause_info, cause_value) == 1060, "cause value");

Q931_STATIC_ASSERT(sizeof(channel_id_info) == 2116, "channel_id_info size");
Q931_STATIC_ASSERT(offsetof(channel_id_info, channel_selection) == 1052, "channel selection");
Q931_STATIC_ASSERT(offsetof(channel_id_info, octet3_1_ext) == 1312, "channel 3.1");
Q931_STATIC_ASSERT(offsetof(channel_id_info, octet3_3_present) == 2108, "channel 3.3");

Q931_STATIC_ASSERT(sizeof(restart_info) == 272, "restart_info size");
Q931_STATIC_ASSERT(offsetof(restart_info, restart_class_text) == 16, "restart text");

Q931_STATIC_ASSERT(sizeof(call_state_info) == 528, "call_state_info size");
Q931_STATIC_ASSERT(offsetof(call_state_info, state) == 268, "call state value");

Q931_STATIC_ASSERT(sizeof(progress_info) == 796, "progress_info size");
Q931_STATIC_ASSERT(offsetof(progress_info, location) == 272, "progress location");
Q931_STATIC_ASSERT(offsetof(progress_info, description_text) == 540, "progress description");

Q931_STATIC_ASSERT(sizeof(notification_info) == 272, "notification_info size");
Q931_STATIC_ASSERT(offsetof(notification_info, description_text) == 16, "notification text");

Q931_STATIC_ASSERT(sizeof(signal_info) == 268, "signal_info size");
Q931_STATIC_ASSERT(offsetof(signal_info, value_text) == 12, "signal text");

Q931_STATIC_ASSERT(sizeof(congestion_info) == 268, "congestion_info size");
Q931_STATIC_ASSERT(offsetof(congestion_info, level_text) == 12, "congestion text");

Q931_STATIC_ASSERT(sizeof(call_identity_info) == 1032, "call_identity_info size");
Q931_STATIC_ASSERT(offsetof(call_identity_info, identity) == 8, "call identity area");

Q931_STATIC_ASSERT(sizeof(display_info) == 1032, "display_info size");
Q931_STATIC_ASSERT(offsetof(display_info, display) == 8, "display area");

Q931_STATIC_ASSERT(sizeof(keypad_info) == 520, "keypad_info size");
Q931_STATIC_ASSERT(offsetof(keypad_info, keypad) == 8, "keypad area");

Q931_STATIC_ASSERT(sizeof(date_time_info) == 32, "date_time_info size");
Q931_STATIC_ASSERT(offsetof(date_time_info, second) == 28, "date/time second");

Q931_STATIC_ASSERT(sizeof(user_user_info) == 1292, "user_user_info size");
Q931_STATIC_ASSERT(offsetof(user_user_info, protocol_text) == 12, "user-user text");
Q931_STATIC_ASSERT(offsetof(user_user_info, information) == 268, "user-user area");

#endif /* Q931TEXT_H */
