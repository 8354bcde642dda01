// Message texts of the socket stack and the socket exceptions.
#pragma once

#include "platform/String.h"

namespace portico {

// Stack life
inline constexpr StringView RSStackAlreadyCreated = u"Stack already created.";
inline constexpr StringView RSStackClassUndefined = u"Stack Class is undefined.";
// Takes the number first, then its text: 10061 gives "Socket Error # 10061", a line break and
// "Connection refused." Texts with placeholders go through Format with arguments in the order
// written here, so a translation must keep that order and the types.
inline constexpr StringView RSStackError = u"Socket Error # %d\r\n%s";
inline constexpr StringView RSInvalidIPVersion = u"The requested IPVersion / Address family is not supported.";
inline constexpr StringView RSSetSizeExceeded = u"Set Size Exceeded.";
// The placeholder stands for the service name as text, so a numeric argument does not fit.
inline constexpr StringView RSInvalidServiceName = u"%s is not a valid service.";
inline constexpr StringView RSInvalidIPv4Address = u"%s is not a valid IPv4 address";
inline constexpr StringView RSWinsockLoadError = u"Error on loading Winsock2 library (%s)";
inline constexpr StringView RSWinsockCallError = u"Error on call to Winsock2 library function %s";

// Socket error texts, by Windows Sockets number
inline constexpr StringView RSStackEINTR = u"Interrupted system call.";
inline constexpr StringView RSStackEBADF = u"Bad file number.";
inline constexpr StringView RSStackEACCES = u"Access denied.";
inline constexpr StringView RSStackEFAULT = u"Buffer fault.";
inline constexpr StringView RSStackEINVAL = u"Invalid argument.";
inline constexpr StringView RSStackEMFILE = u"Too many open files.";
// On a non-blocking socket this means that the call could not finish at once, not that the
// connection is broken.
inline constexpr StringView RSStackEWOULDBLOCK = u"Operation would block.";
inline constexpr StringView RSStackEINPROGRESS = u"Operation now in progress.";
inline constexpr StringView RSStackEALREADY = u"Operation already in progress.";
// TIdSocketHandle also raises this error's number for an operation on a closed socket, or one cut
// short by a close from another thread, so it need not mean a bad descriptor.
inline constexpr StringView RSStackENOTSOCK = u"Socket operation on non-socket.";
inline constexpr StringView RSStackEDESTADDRREQ = u"Destination address required.";
inline constexpr StringView RSStackEMSGSIZE = u"Message too long.";
inline constexpr StringView RSStackEPROTOTYPE = u"Protocol wrong type for socket.";
inline constexpr StringView RSStackENOPROTOOPT = u"Bad protocol option.";
inline constexpr StringView RSStackEPROTONOSUPPORT = u"Protocol not supported.";
inline constexpr StringView RSStackESOCKTNOSUPPORT = u"Socket type not supported.";
inline constexpr StringView RSStackEOPNOTSUPP = u"Operation not supported on socket.";
inline constexpr StringView RSStackEPFNOSUPPORT = u"Protocol family not supported.";
inline constexpr StringView RSStackEAFNOSUPPORT = u"Address family not supported by protocol family.";
// TryBind catches the exception of a failed bind, so callers of TIdSocketHandle::Bind get
// RSCouldNotBindSocket or RSCannotBindRange instead.
inline constexpr StringView RSStackEADDRINUSE = u"Address already in use.";
inline constexpr StringView RSStackEADDRNOTAVAIL = u"Cannot assign requested address.";
inline constexpr StringView RSStackENETDOWN = u"Network is down.";
inline constexpr StringView RSStackENETUNREACH = u"Network is unreachable.";
inline constexpr StringView RSStackENETRESET = u"Net dropped connection or reset.";
inline constexpr StringView RSStackECONNABORTED = u"Software caused connection abort.";
// An abrupt end by the other side; an orderly close has its own text,
// RSConnectionClosedGracefully.
inline constexpr StringView RSStackECONNRESET = u"Connection reset by peer.";
inline constexpr StringView RSStackENOBUFS = u"No buffer space available.";
inline constexpr StringView RSStackEISCONN = u"Socket is already connected.";
inline constexpr StringView RSStackENOTCONN = u"Socket is not connected.";
inline constexpr StringView RSStackESHUTDOWN = u"Cannot send or receive after socket is closed.";
inline constexpr StringView RSStackETOOMANYREFS = u"Too many references, cannot splice.";
// Belongs to a socket error number from the system, whereas RSReadTimeout is a separate text
// without one.
inline constexpr StringView RSStackETIMEDOUT = u"Connection timed out.";
inline constexpr StringView RSStackECONNREFUSED = u"Connection refused.";
inline constexpr StringView RSStackELOOP = u"Too many levels of symbolic links.";
inline constexpr StringView RSStackENAMETOOLONG = u"File name too long.";
inline constexpr StringView RSStackEHOSTDOWN = u"Host is down.";
inline constexpr StringView RSStackEHOSTUNREACH = u"No route to host.";
// Has no closing full stop, unlike its neighbours, so code that joins texts cannot count on one.
inline constexpr StringView RSStackENOTEMPTY = u"Directory not empty";
inline constexpr StringView RSStackHOST_NOT_FOUND = u"Host not found.";

// Socket handles and bindings
inline constexpr StringView RSConnectionClosedGracefully = u"Connection Closed Gracefully.";
// Lower bound first. With ClientPortMin 5000 and ClientPortMax 5002, Bind tries 5002, 5001 and
// 5000, and only then reports "(5000 - 5002)".
inline constexpr StringView RSCannotBindRange = u"Can not bind in port range (%d - %d)";
// Raised before a port is tried, when the maximum is below the minimum: 5002 and 5000 give "(5002
// - 5000)", in the order they were set.
inline constexpr StringView RSInvalidPortRange = u"Invalid Port Range (%d - %d)";
// Bind uses this for a single port once TryBind has returned false, whichever exception TryBind
// caught.
inline constexpr StringView RSCouldNotBindSocket = u"Could not bind socket. Address and port are already in use.";
// SetIPVersion raises this only for an actual change on an allocated handle; setting the current
// version again returns before the check.
inline constexpr StringView RSIPVersionConnected = u"Cannot change IPVersion when connected";

// Byte buffer
inline constexpr StringView RSTooMuchDataInBuffer = u"Too much data in buffer.";
// Both placeholders are integers, and both must be supplied.
inline constexpr StringView RSNotEnoughDataInBuffer = u"Not enough data in buffer. (%d/%d)";
inline constexpr StringView RSBufferMissingTerminator = u"Buffer terminator must be specified.";
inline constexpr StringView RSBufferInvalidStartPos = u"Buffer start position is invalid.";
inline constexpr StringView RSBufferNoBytes = u"No bytes in buffer.";
inline constexpr StringView RSBufferIndexOutOfBounds = u"Index out of bounds.";
inline constexpr StringView RSBufferCapacityTooSmall = u"Capacity cannot be smaller than Size";

// Component status texts and intercepts
inline constexpr StringView RSStatusResolving = u"Resolving hostname %s.";
inline constexpr StringView RSStatusConnecting = u"Connecting to %s.";
inline constexpr StringView RSStatusConnected = u"Connected.";
inline constexpr StringView RSStatusDisconnecting = u"Disconnecting.";
inline constexpr StringView RSStatusDisconnected = u"Disconnected.";
// A bare placeholder: text passed as the argument appears as it is, so a percent sign in it is not
// read as a format.
inline constexpr StringView RSStatusText = u"%s";
inline constexpr StringView RSInterceptCircularLink = u"%s: Circular links are not allowed";

// I/O handler
inline constexpr StringView RSNotConnected = u"Not Connected";
// The same words as RSStatusDisconnected but a separate constant, so the text alone does not tell
// the two apart, and changing one leaves the other.
inline constexpr StringView RSClosedSocket = u"Disconnected.";
inline constexpr StringView RSReadTimeout = u"Read timed out.";
inline constexpr StringView RSReadLnMaxLineLengthExceeded = u"Max line length exceeded.";
inline constexpr StringView RSReadLnWaitMaxAttemptsExceeded = u"Max line read attempts exceeded.";
inline constexpr StringView RSMaximumNumberOfCaptureLineExceeded = u"Maximum number of line allowed exceeded";
inline constexpr StringView RSObjectTypeNotSupported = u"Object type not supported.";
inline constexpr StringView RSNoDataToRead = u"No data to read.";
// The escaped quotes are part of the message and set off the name: File "a.txt" not found.
inline constexpr StringView RSIOHandlerFileNotFound = u"File \"%s\" not found";
inline constexpr StringView RSRequiresLargeStream = u"Set LargeStream to True to send streams greater than 2GB";
inline constexpr StringView RSDataTooLarge = u"Data is too large for stream";
// Expects the name of the handler type, not an instance.
inline constexpr StringView RSNoIOHandlerInstalled = u"No IOHandler of type %s is installed.";
inline constexpr StringView RSIOHandlerInterceptAssigned = u"The IOHandler already has a different Intercept assigned";

}  // namespace portico
