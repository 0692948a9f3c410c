#!/usr/bin/python3
"""An RTSP camera on the loopback interface for the tool tests: H.264 test pattern (a key frame
every second) and an AAC tone at rtsp://127.0.0.1:PORT/live, served by GStreamer's RTSP server.
It ends by itself after LIFETIME seconds, so that no test leaves it behind. With "sliced", every
frame comes in four slices (x264's sliced threads) and the SPS and PPS stand before every slice
of a key frame (the payloader's config-interval -1), as some cameras send them. With
"stall=FROM:SECONDS,...", a valve on the video (before its encoder) drops every frame for SECONDS
from FROM seconds after the stream starts, while the audio goes on.

usage: rtsp_camera.py PORT WIDTH HEIGHT LIFETIME [sliced] [stall=FROM:SECONDS,...]
"""
import sys

import gi

gi.require_version('Gst', '1.0')
gi.require_version('GstRtspServer', '1.0')
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def main():
    port, width, height, lifetime = (int(value) for value in sys.argv[1:5])
    sliced = 'sliced' in sys.argv[5:]
    stalls = [tuple(float(value) for value in stall.split(':'))
              for arg in sys.argv[5:] if arg.startswith('stall=')
              for stall in arg[len('stall='):].split(',')]
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address('127.0.0.1')
    server.set_service(str(port))
    factory = GstRtspServer.RTSPMediaFactory()
    # One slice a frame unless sliced: without zerolatency's sliced threads.
    encoder = ('x264enc tune=zerolatency sliced-threads=true threads=4 key-int-max=25 '
               '! rtph264pay name=pay0 pt=96 config-interval=-1 ' if sliced else
               'x264enc speed-preset=ultrafast key-int-max=25 bframes=0 threads=1 '
               '! rtph264pay name=pay0 pt=96 config-interval=1 ')
    factory.set_launch(
        '( videotestsrc is-live=true pattern=ball '
        f'! video/x-raw,width={width},height={height},framerate=25/1 '
        f'{"! valve name=stall drop=false " if stalls else ""}'
        f'! {encoder}'
        'audiotestsrc is-live=true wave=sine ! audio/x-raw,rate=44100,channels=1 '
        '! voaacenc ! rtpmp4gpay name=pay1 pt=97 )')
    factory.set_shared(True)
    if stalls:
        def close_valve_then_open(_factory, media):
            valve = media.get_element().get_by_name('stall')

            def set_drop(drop):
                valve.set_property('drop', drop)
                return False  # once

            for start, seconds in stalls:
                GLib.timeout_add(int(start * 1000), set_drop, True)
                GLib.timeout_add(int((start + seconds) * 1000), set_drop, False)
        factory.connect('media-configure', close_valve_then_open)
    server.get_mount_points().add_factory('/live', factory)
    if server.attach(None) == 0:
        sys.exit(f'cannot listen on 127.0.0.1:{port}')
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(lifetime, loop.quit)
    print('listening', flush=True)
    loop.run()


if __name__ == '__main__':
    main()
