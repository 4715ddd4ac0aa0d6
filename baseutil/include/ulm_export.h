/* Marks a function as an export of one of the system's shared libraries. */
#ifndef ULM_EXPORT_H
#define ULM_EXPORT_H

#if defined(__GNUC__)
#define ULM_EXPORT __attribute__((visibility("default")))
#else
#define ULM_EXPORT
#endif

#ifdef __cplusplus
#define ULM_EXTERN_C_BEGIN extern "C" {
#define ULM_EXTERN_C_END }
#else
#define ULM_EXTERN_C_BEGIN
#define ULM_EXTERN_C_END
#endif

#endif /* ULM_EXPORT_H */
