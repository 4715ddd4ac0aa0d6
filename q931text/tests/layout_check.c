/* The public header compiled as C: the records and their layout checks must
 * be usable by C callers. */
#include "q931text.h"

int q931_c_record_bytes(void);

int q931_c_record_bytes(void) {
  return (int)(sizeof(bearer_cap_info) + sizeof(llc_info) + sizeof(nsf_info) +
               offsetof(channel_id_info, channel_number));
}
