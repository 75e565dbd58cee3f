// The ordinals by which the kernel and colour libraries export their services on
// 32-bit Windows, with the bytes of arguments each removes from the stack (its
// stdcall decoration). The module definition files of the two libraries and the
// import libraries the filter links against are generated from these lists, so
// the filter imports exactly these ordinals and nothing by name.
#ifndef JLSFILTER_HOST_HOST_ORDINALS_H
#define JLSFILTER_HOST_HOST_ORDINALS_H

// X(name, ordinal, argument bytes), one service per line.
#define JLS_KERNEL_SERVICES(X) \
    X(HostAlloc, 135, 16)      \
    X(HostFree, 137, 12)       \
    X(HostCopy, 144, 12)       \
    X(HostFill, 146, 12)       \
    X(HostOpen, 184, 12)       \
    X(HostClose, 183, 4)       \
    X(HostRead, 185, 12)       \
    X(HostSeek, 187, 12)       \
    X(HostWrite, 188, 12)      \
    X(HostSetPalette, 216, 12) \
    X(HostCreateBitmap, 37, 44) \
    X(HostFreeBitmap, 67, 4)   \
    X(HostBeginAccess, 399, 8) \
    X(HostEndAccess, 400, 12)  \
    X(HostPutRow, 173, 16)     \
    X(HostGetRow, 79, 16)

#define JLS_COLOR_SERVICES(X) \
    X(ColorApply, 7, 20)

#endif  // JLSFILTER_HOST_HOST_ORDINALS_H
