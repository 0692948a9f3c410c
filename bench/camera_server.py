#!/usr/bin/python3
"""RTSP cameras for the scale bench: rtsp://127.0.0.1:PORT/cam0 to cam{N-1}, each re-sending one
recorded Matroska clip (H.264 and AAC) at its own speed without encoding it again, served by
GStreamer's RTSP server. Every client gets a pipeline of its own that starts at the clip's
beginning, so that two contenders connecting one after the other receive the same stream. The
clip has to outlast the run: it is not looped (a restarted clip would restart its timestamps).
The server listens on a free port, prints "listening PORT" once it does, and ends by itself
after LIFETIME seconds, so that no run leaves it behind.

usage: camera_server.py CLIP CAMERAS LIFETIME
"""
import sys

import gi

gi.require_version('Gst', '1.0')
gi.require_version('GstRtspServer', '1.0')
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def main():
    clip = sys.argv[1]
    cameras, lifetime = (int(value) for value in sys.argv[2:4])
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address('127.0.0.1')
    server.set_service('0')
    # The parameter sets go with every key frame (config-interval -1), as cameras send them; the
    # payloaders take the demuxer's timestamps, and the server's sinks pace them to the clock.
    launch = (f'( filesrc location="{clip}" ! matroskademux name=demux '
              'demux.video_0 ! queue ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 '
              'demux.audio_0 ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97 )')
    mounts = server.get_mount_points()
    for camera in range(cameras):
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(launch)
        factory.set_shared(False)
        mounts.add_factory(f'/cam{camera}', factory)
    if server.attach(None) == 0:
        sys.exit('camera_server: cannot listen on 127.0.0.1')
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(lifetime, loop.quit)
    print(f'listening {server.get_bound_port()}', flush=True)
    loop.run()


if __name__ == '__main__':
    main()
