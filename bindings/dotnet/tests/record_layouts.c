/* Prints the size of each record of vxhls.h and the offset and size of each of its fields, one
 * per line ("CustomIO 64", "CustomIO.io 16 8"), as the compiler lays them out from the header.
 * The binding's layout test compares its own records with this. */
#include <stddef.h>
#include <stdio.h>

#include "vxhls.h"

#define RECORD(type) printf(#type " %zu\n", sizeof(type))
#define FIELD(type, field) \
    printf(#type "." #field " %zu %zu\n", offsetof(type, field), sizeof(((type*)0)->field))

int main(void) {
    RECORD(CustomIO);
    FIELD(CustomIO, managed_opaque);
    FIELD(CustomIO, user_data);
    FIELD(CustomIO, io);
    FIELD(CustomIO, buffer);
    FIELD(CustomIO, buffer_size);
    FIELD(CustomIO, reserved);
    FIELD(CustomIO, read_packet);
    FIELD(CustomIO, write_packet);
    FIELD(CustomIO, seek);

    RECORD(CustomIoFactory);
    FIELD(CustomIoFactory, open_io);
    FIELD(CustomIoFactory, close_io);
    FIELD(CustomIoFactory, url);

    RECORD(HlsMuxerSettings);
    FIELD(HlsMuxerSettings, io_factory);
    FIELD(HlsMuxerSettings, reserved0);
    FIELD(HlsMuxerSettings, video_codec);
    FIELD(HlsMuxerSettings, time_base_den);
    FIELD(HlsMuxerSettings, time_base_num);
    FIELD(HlsMuxerSettings, width);
    FIELD(HlsMuxerSettings, height);
    FIELD(HlsMuxerSettings, has_audio);
    FIELD(HlsMuxerSettings, reserved1);
    FIELD(HlsMuxerSettings, reserved2);
    FIELD(HlsMuxerSettings, reserved3);
    FIELD(HlsMuxerSettings, audio_channels);
    FIELD(HlsMuxerSettings, audio_sample_rate);
    FIELD(HlsMuxerSettings, audio_bit_rate);
    FIELD(HlsMuxerSettings, reserved4);

    RECORD(DataPacket);
    FIELD(DataPacket, stream_type);
    FIELD(DataPacket, flags);
    FIELD(DataPacket, duration);
    FIELD(DataPacket, reserved);
    FIELD(DataPacket, pts);
    FIELD(DataPacket, dts);
    FIELD(DataPacket, data);
    FIELD(DataPacket, size);
    return 0;
}
