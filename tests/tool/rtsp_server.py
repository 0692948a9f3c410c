#!/usr/bin/python3
# A camera on the loopback interface for the tool tests: GStreamer's RTSP server with one stream
# at rtsp://127.0.0.1:PORT/live made by a launch line, ending by itself after LIFETIME seconds.
# Usage: rtsp_server.py PORT LIFETIME 'LAUNCH LINE'
import sys

import gi

gi.require_version('Gst', '1.0')
gi.require_version('GstRtspServer', '1.0')
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

port, lifetime, launch = sys.argv[1], float(sys.argv[2]), sys.argv[3]
Gst.init(None)
server = GstRtspServer.RTSPServer()
server.set_address('127.0.0.1')
server.set_service(port)
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch(launch)
factory.set_shared(True)
server.get_mount_points().add_factory('/live', factory)
if server.attach(None) == 0:
    sys.exit('cannot listen on port ' + port)
loop = GLib.MainLoop()
GLib.timeout_add(int(lifetime * 1000), loop.quit)
loop.run()
