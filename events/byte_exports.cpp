// The byte codecs under their own names as C symbols, for the drivers and plug-ins that link
// libevents.
#include "device/events.h"
#include "os/byte_functions.h"

extern "C" {

// The omu:: in front of each call is needed: the bare name would find the C function itself and
// recurse without end. C symbols carry no parameter types, so after a signature change callers
// already built would still link and pass the wrong arguments.
OMU_EVENTS_API int GetBitFlag(unsigned char byte, int position) {
    return omu::GetBitFlag(byte, position);
}
// The byte comes in by value, so the caller's own copy stays as it was and the result must be
// taken from the return value.
OMU_EVENTS_API unsigned char SetBitFlag(unsigned char byte, int position, unsigned char value) {
    return omu::SetBitFlag(byte, position, value);
}
OMU_EVENTS_API unsigned char unsigned_32integer_to_byte_0(unsigned int v) {
    return omu::unsigned_32integer_to_byte_0(v);
}
OMU_EVENTS_API unsigned char unsigned_32integer_to_byte_1(unsigned int v) {
    return omu::unsigned_32integer_to_byte_1(v);
}
OMU_EVENTS_API unsigned char unsigned_32integer_to_byte_2(unsigned int v) {
    return omu::unsigned_32integer_to_byte_2(v);
}
OMU_EVENTS_API unsigned char unsigned_32integer_to_byte_3(unsigned int v) {
    return omu::unsigned_32integer_to_byte_3(v);
}
OMU_EVENTS_API unsigned char signed_integer_to_byte_h(int value) {
    return omu::signed_integer_to_byte_h(value);
}
OMU_EVENTS_API unsigned char signed_integer_to_byte_l(int value) {
    return omu::signed_integer_to_byte_l(value);
}
OMU_EVENTS_API int bytes_to_unsigned_integer(unsigned char H, unsigned char L) {
    return omu::bytes_to_unsigned_integer(H, L);
}
OMU_EVENTS_API int bytes_to_signed_integer(unsigned char H, unsigned char L) {
    return omu::bytes_to_signed_integer(H, L);
}
// All four bytes share one type, so arguments given in the wrong order still compile.
OMU_EVENTS_API unsigned int bytes_to_unsigned_long_integer(unsigned char HH, unsigned char HL,
                                                           unsigned char LH, unsigned char LL) {
    return omu::bytes_to_unsigned_long_integer(HH, HL, LH, LL);
}
OMU_EVENTS_API int bytes_to_signed_long_integer(unsigned char HH, unsigned char HL,
                                                unsigned char LH, unsigned char LL) {
    return omu::bytes_to_signed_long_integer(HH, HL, LH, LL);
}
// A C caller needs the prototype in scope, or the float result may be read as an int.
OMU_EVENTS_API float bytes_to_float(unsigned char HH, unsigned char HL, unsigned char LH,
                                    unsigned char LL) {
    return omu::bytes_to_float(HH, HL, LH, LL);
}
// The caller supplies the buffer; the wrapper allocates nothing and returns the pointer it gets
// from omu::float_to_bytes.
OMU_EVENTS_API unsigned char* float_to_bytes(unsigned char* float_conv, float value) {
    return omu::float_to_bytes(float_conv, value);
}
OMU_EVENTS_API int char_to_hex_h(char H) {
    return omu::char_to_hex_h(H);
}
OMU_EVENTS_API int char_to_hex_l(char H) {
    return omu::char_to_hex_l(H);
}

}  // extern "C"
