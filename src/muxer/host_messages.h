// The fixed texts by which the muxer reports a refusal to the host: printed to standard error
// without a newline, so consecutive messages run together on one line.
#pragma once

inline constexpr const char* kErrCreateMuxer = "err create muxer";
inline constexpr const char* kErrWriteHeader = "err write header";
inline constexpr const char* kErrWriteVideoFrame = "err write video frame";
inline constexpr const char* kErrWriteSoundFrame = "err write sound frame";
inline constexpr const char* kInvalidStreamType = "invalid stream_type";
inline constexpr const char* kErrWriteTrailer = "err write trailer";

void print_host_message(const char* text);
