'use strict';
// Plays vxhls-segment's output with the player page (hls.js) in headless Chromium: a finished
// presentation with and without audio, with audio that starts late or has a gap, two runs joined
// by --continue (also after a stop by SIGTERM, and with Chromium's own HLS player), a live source
// restarted under --reconnect, an RTSP camera killed and frozen for several seconds under
// --reconnect, one still being written, and one pushed live to an nginx origin and played from its
// URL.
//
// Uses <build>/tools/vxhls-segment (build/ beside the sources, or VXHLS_BUILD_DIR) and writes its
// media, the segmenter's output and a screenshot per case to <build>/browser-test/.
// Chromium is the one on PATH (chromium, chromium-browser, google-chrome) or CHROMIUM.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { createPlayerServer, listen } = require('../../tools/player/server.js');

const SOURCE_DIR = path.resolve(__dirname, '..', '..');
const BUILD_DIR = path.resolve(process.env.VXHLS_BUILD_DIR || path.join(SOURCE_DIR, 'build'));
const SEGMENTER = path.join(BUILD_DIR, 'tools', 'vxhls-segment');
const OUTPUT_DIR = path.join(BUILD_DIR, 'browser-test');
const FPS = 25;

let browser = null;
let profileDir = null;

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  const names = ['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable'];
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch (e) { /* not here */ }
    }
  }
  throw new Error('no Chromium found on PATH (install Debian\'s chromium, or set CHROMIUM)');
}

function run(command, args) {
  const result = childProcess.spawnSync(command, args, { encoding: 'utf8' });
  if (result.error) throw result.error;
  assert.equal(result.status, 0, `${command} ${args.join(' ')} failed:\n${result.stderr}`);
  return result;
}

// H.264 (+ AAC) test pattern with a key frame every second, made once and kept. `audio` may
// start `offset` seconds after the video or lose the frames `filter` drops (Matroska then, which
// keeps such timestamps as they are); `joined` makes two MPEG-TS recordings of half the length
// one after the other in one file, the clock starting again at the join.
function makeInput(name, seconds, withAudio, { offset = 0, filter = '', joined = false } = {}) {
  if (joined) {
    const file = path.join(OUTPUT_DIR, 'media', `${name}.ts`);
    if (fs.existsSync(file)) return file;
    const part = makeClip(`${name}-part`, seconds / 2, withAudio, { ts: true });
    const bytes = fs.readFileSync(part);
    fs.writeFileSync(`${file}.part`, Buffer.concat([bytes, bytes]));
    fs.renameSync(`${file}.part`, file);
    return file;
  }
  return makeClip(name, seconds, withAudio, { offset, filter });
}

function makeClip(name, seconds, withAudio, { offset = 0, filter = '', ts = false }) {
  const extension = ts ? 'ts' : offset || filter ? 'mkv' : 'mp4';
  const file = path.join(OUTPUT_DIR, 'media', `${name}.${extension}`);
  if (fs.existsSync(file)) return file;
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const args = ['-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc2=size=320x240:rate=${FPS}:duration=${seconds}`];
  if (offset) args.push('-itsoffset', String(offset));
  if (withAudio) {
    args.push('-f', 'lavfi', '-i',
      `sine=frequency=440:sample_rate=48000:duration=${seconds - offset}`);
  }
  if (filter) args.push('-af', filter);
  args.push('-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p',
    '-g', String(FPS), '-keyint_min', String(FPS), '-sc_threshold', '0');
  if (withAudio) args.push('-c:a', 'aac', '-b:a', '64k');
  args.push(`${file}.part.${extension}`);
  run('ffmpeg', args);
  fs.renameSync(`${file}.part.${extension}`, file);
  return file;
}

function freshDir(name) {
  const dir = path.join(OUTPUT_DIR, name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

function readPlaylist(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n').map((line) => line.trim());
  const segments = [];
  let duration = null;
  let dateTime = null;
  for (const line of lines) {
    if (line.startsWith('#EXTINF:')) {
      duration = parseFloat(line.slice('#EXTINF:'.length));
    } else if (line.startsWith('#EXT-X-PROGRAM-DATE-TIME:')) {
      dateTime = line.slice('#EXT-X-PROGRAM-DATE-TIME:'.length);
    } else if (line && !line.startsWith('#')) {
      segments.push({ name: line, duration, dateTime });
      dateTime = null;
    }
  }
  return {
    segments,
    ended: lines.includes('#EXT-X-ENDLIST'),
    duration: segments.reduce((sum, segment) => sum + segment.duration, 0),
  };
}

// Serves `dir` and the page; `fetched` collects the segment names the browser loaded.
async function serve(dir) {
  const fetched = [];
  const failed = [];
  const server = createPlayerServer({
    root: dir,
    onRequest: (method, urlPath, status) => {
      if (status !== 200) failed.push(`${urlPath} ${status}`);
      else if (urlPath.endsWith('.ts')) fetched.push(path.posix.basename(urlPath));
    },
  });
  const port = await listen(server, 0);
  return { server, url: `http://127.0.0.1:${port}/`, fetched, failed };
}

async function openPlayer(url) {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.goto(url);
  return { page, problems };
}

function playerState(page) {
  return page.evaluate(() => {
    const video = document.getElementById('video');
    const quality = video.getVideoPlaybackQuality();
    return Object.assign({}, window.vxhlsPlayer, {
      currentTime: video.currentTime,
      videoWidth: video.videoWidth,
      videoHeight: video.videoHeight,
      framesDecoded: quality.totalVideoFrames,
    });
  });
}

// Waits until `predicate(state)` holds in the page; on a time-out, fails with what the page shows.
async function waitForPlayer(page, predicate, argument, timeoutMs, what) {
  try {
    await page.waitForFunction(predicate, argument, { timeout: timeoutMs, polling: 100 });
  } catch (error) {
    const state = await playerState(page).catch(() => ({}));
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'failed.png') }).catch(() => {});
    assert.fail(`${what} did not happen within ${timeoutMs / 1000} s; the player shows:\n` +
        JSON.stringify(state, null, 1));
  }
}

// With the pointer over the video, so the screenshot shows its controls as a viewer sees them.
async function screenshot(page, name) {
  await page.hover('#video');
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(OUTPUT_DIR, `${name}.png`) });
}

// Fatal player errors fail the test; the others (a stall, a retried load) are only reported.
function fatalErrors(t, state) {
  for (const error of state.errors) if (!error.fatal) t.diagnostic(error.text);
  return state.errors.filter((error) => error.fatal).map((error) => error.text);
}

before(async () => {
  assert.ok(fs.existsSync(SEGMENTER),
    `${SEGMENTER} is missing: build the tools first (scripts/test builds them into build/)`);
  assert.ok(fs.existsSync(path.join(SOURCE_DIR, 'tools', 'player', 'node_modules', 'hls.js')),
    'hls.js is not installed: run npm ci in tools/player');
  fs.mkdirSync(OUTPUT_DIR, { recursive: true });
  profileDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vxhls-chromium-'));
  browser = await chromium.launchPersistentContext(profileDir, {
    executablePath: findChromium(),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 680, height: 760 },
  });
});

after(async () => {
  if (browser) await browser.close();
  if (profileDir) fs.rmSync(profileDir, { recursive: true, force: true });
});

const FINISHED_CASES = [
  { name: 'h264-aac', seconds: 12, audio: true, tracks: ['audio', 'video'] },
  { name: 'h264-only', seconds: 10, audio: false, tracks: ['video'] },
  // Audio that starts 3 s after the video: hls.js stops at the first segment with audio unless
  // every segment has it.
  { name: 'late-audio', seconds: 10, audio: true, tracks: ['audio', 'video'], input: { offset: 3 } },
  { name: 'audio-gap', seconds: 12, audio: true, tracks: ['audio', 'video'],
    input: { filter: "aselect='not(between(t,4,8))'" } },
  // Two recordings joined: the clock steps back at the join.
  { name: 'joined', seconds: 12, audio: true, tracks: ['audio', 'video'], input: { joined: true } },
];

// Plays the finished presentation in `dir` to 90 % of its length: no fatal player error, the
// `tracks` found, every segment fetched, at least 80 % of its frames decoded. Gives the playlist.
async function playToTheEnd(t, dir, name, tracks) {
  const playlist = readPlaylist(path.join(dir, 'live.m3u8'));
  assert.ok(playlist.ended, 'the playlist of a finished presentation ends with #EXT-X-ENDLIST');
  const written = fs.readdirSync(dir).filter((file) => file.endsWith('.ts')).sort();
  assert.deepEqual(playlist.segments.map((segment) => segment.name).sort(), written,
    'the playlist lists every segment written');

  const { server, url, fetched, failed } = await serve(dir);
  try {
    const { page, problems } = await openPlayer(url);
    await waitForPlayer(page, (target) => document.getElementById('video').currentTime >= target,
      0.9 * playlist.duration, (playlist.duration * 2 + 20) * 1000,
      `playback to ${(0.9 * playlist.duration).toFixed(1)} s`);
    const state = await playerState(page);
    await screenshot(page, name);

    assert.deepEqual(fatalErrors(t, state), []);
    assert.deepEqual(problems, []);
    assert.equal(state.live, false);
    assert.deepEqual(state.tracks, tracks, 'the media tracks hls.js found');
    assert.equal(state.videoWidth, 320);
    assert.equal(state.videoHeight, 240);
    assert.ok(state.framesDecoded >= 0.8 * FPS * playlist.duration,
      `only ${state.framesDecoded} frames decoded`);
    assert.deepEqual([...new Set(fetched)].sort(), written, 'every segment fetched');
    assert.deepEqual(failed, []);
    await page.close();
    playlist.player = state;
  } finally {
    server.close();
  }
  return playlist;
}

for (const testCase of FINISHED_CASES) {
  test(`a finished ${testCase.name} presentation plays to the end`, { timeout: 90000 }, async (t) => {
    const input = makeInput(testCase.name, testCase.seconds, testCase.audio, testCase.input);
    const dir = freshDir(testCase.name);
    run(SEGMENTER, ['--quiet', input, path.join(dir, 'live.m3u8')]);
    const playlist = await playToTheEnd(t, dir, testCase.name, testCase.tracks);
    // One-second key frames on a one-second grid: a segment per second of input.
    assert.equal(playlist.segments.length, testCase.seconds);
  });
}

// Plays the finished presentation in `dir` with Chromium's own HLS player (a <video> whose source
// is the playlist, no hls.js), which Debian's Chromium has since version 141: to its end, without
// a media error, with at least 80 % of its frames decoded. A page served beside the playlist holds
// only the video element.
async function playNatively(t, dir, name) {
  const playlist = readPlaylist(path.join(dir, 'live.m3u8'));
  const { server, url, failed } = await serve(dir);
  const page = await browser.newPage();
  try {
    await page.route(`${url}native.html`, (route) => route.fulfill({
      contentType: 'text/html',
      body: '<!doctype html><video id="video" muted autoplay src="live.m3u8"></video>',
    }));
    await page.goto(`${url}native.html`);
    assert.notEqual(await page.evaluate(() =>
      document.createElement('video').canPlayType('application/vnd.apple.mpegurl')), '',
    'this Chromium has its own HLS player');
    const state = () => page.evaluate(() => {
      const video = document.getElementById('video');
      return { currentTime: video.currentTime, ended: video.ended,
        error: video.error && `${video.error.code} ${video.error.message}`,
        framesDecoded: video.getVideoPlaybackQuality().totalVideoFrames };
    });
    try {
      await page.waitForFunction(() => {
        const video = document.getElementById('video');
        return video.ended || video.error !== null;
      }, null, { timeout: (playlist.duration * 2 + 20) * 1000, polling: 100 });
    } catch (error) {
      await page.screenshot({ path: path.join(OUTPUT_DIR, `${name}-native-failed.png`) }).catch(() => {});
      assert.fail(`Chromium's own player did not play to the end; it shows:\n${JSON.stringify(await state())}`);
    }
    const ended = await state();
    assert.equal(ended.error, null);
    assert.ok(ended.currentTime >= playlist.duration - 0.5,
      `ended at ${ended.currentTime} s of ${playlist.duration}`);
    assert.ok(ended.framesDecoded >= 0.8 * FPS * playlist.duration,
      `only ${ended.framesDecoded} frames decoded`);
    assert.deepEqual(failed, []);
  } finally {
    await page.close();
    server.close();
  }
}

// Two runs into one folder with --continue: one presentation, the join marked as a discontinuity,
// played through it by hls.js and by Chromium's own player.
test('two runs joined by --continue play through the discontinuity', { timeout: 90000 }, async (t) => {
  const input = makeInput('h264-aac', 12, true);
  const dir = freshDir('continue');
  for (let i = 0; i < 2; i++) run(SEGMENTER, ['--quiet', '--continue', input, path.join(dir, 'live.m3u8')]);
  const text = fs.readFileSync(path.join(dir, 'live.m3u8'), 'utf8');
  assert.equal(text.split('#EXT-X-DISCONTINUITY\n').length, 2, text);
  const playlist = await playToTheEnd(t, dir, 'continue', ['audio', 'video']);
  assert.equal(playlist.segments.length, 24);
  await playNatively(t, dir, 'continue');
});

// --program-date-time on two runs joined by --continue: hls.js gives back every segment's
// date-time as written, to the millisecond, the earlier run's and the join's.
test('the program date-times of two runs joined by --continue are hls.js\'s', { timeout: 90000 }, async (t) => {
  const input = makeInput('h264-aac', 12, true);
  const dir = freshDir('date-time');
  const started = Date.now();
  for (let i = 0; i < 2; i++) {
    run(SEGMENTER, ['--quiet', '--program-date-time', '--continue', input, path.join(dir, 'live.m3u8')]);
  }
  const playlist = await playToTheEnd(t, dir, 'date-time', ['audio', 'video']);
  assert.equal(playlist.segments.length, 24);
  const written = playlist.segments.map((segment) => Date.parse(segment.dateTime));
  for (const [i, ms] of written.entries()) {
    assert.ok(ms >= started - 1000 && ms <= Date.now() + 60000, `segment ${i}: ${playlist.segments[i].dateTime}`);
    assert.ok(Math.abs(playlist.player.programDateTimes[i] - ms) <= 1,
      `segment ${i}: hls.js ${playlist.player.programDateTimes[i]}, written ${ms}`);
  }
});

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// A process and a promise of its end; `stop()` kills it if it still runs.
function spawnWatched(command, args) {
  const child = childProcess.spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let running = true;
  exited.then(() => { running = false; });
  return {
    child, exited, output: () => output, running: () => running,
    stop: async (signal = 'SIGKILL') => { if (running) child.kill(signal); return exited; },
  };
}

// ffmpeg serving `seconds` of test pattern and tone in real time, as MPEG-TS over TCP to the one
// client that connects.
function serveTcp(port, seconds) {
  return spawnWatched('ffmpeg', ['-nostdin', '-loglevel', 'error', '-re',
    '-f', 'lavfi', '-i', `testsrc2=size=320x240:rate=${FPS}`,
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000', '-t', String(seconds),
    '-c:v', 'libx264', '-preset', 'veryfast', '-g', String(FPS), '-c:a', 'aac',
    '-f', 'mpegts', `tcp://127.0.0.1:${port}?listen=1`]);
}

// A live source killed mid-run and back two seconds later: --reconnect goes on in the same muxer,
// and the presentation plays across the gap as one.
test('a source restarted under --reconnect plays across the gap', { timeout: 120000 }, async (t) => {
  const dir = freshDir('reconnect');
  const playlistFile = path.join(dir, 'live.m3u8');
  const port = await freePort();
  const processes = [];
  try {
    const first = serveTcp(port, 60);
    processes.push(first);
    await sleep(500);
    const segmenter = spawnWatched(SEGMENTER, ['--reconnect-for', '4', '--stall-timeout', '3',
      `tcp://127.0.0.1:${port}`, playlistFile]);
    processes.push(segmenter);
    for (const deadline = Date.now() + 30000; Date.now() < deadline;) {
      if (fs.existsSync(playlistFile) && readPlaylist(playlistFile).segments.length >= 4) break;
      await sleep(100);
    }
    assert.ok(readPlaylist(playlistFile).segments.length >= 4,
      `no four segments within 30 s: ${segmenter.output()}`);
    await first.stop();
    await sleep(2000);
    const second = serveTcp(port, 6);
    processes.push(second);
    assert.equal((await second.exited).code, 0, second.output());
    const { code } = await Promise.race([segmenter.exited, sleep(30000).then(() => ({ code: null }))]);
    assert.equal(code, 3, `the segmenter gives up with 3 once the source is gone: ${segmenter.output()}`);
    assert.match(segmenter.output(), /reconnects: 1, the source away for/);
    assert.ok(!fs.readFileSync(playlistFile, 'utf8').includes('#EXT-X-DISCONTINUITY'),
      'one muxer: no discontinuity');
  } finally {
    for (const watched of processes) await watched.stop();
  }
  const playlist = await playToTheEnd(t, dir, 'reconnect', ['audio', 'video']);
  assert.ok(playlist.duration >= 9, `only ${playlist.duration} s written`);
});

// The tool tests' RTSP camera (GStreamer's RTSP server, H.264 at 25 fps and AAC): null when
// GStreamer's RTSP server is not installed.
function rtspCamera(port, lifetime) {
  const script = path.join(SOURCE_DIR, 'tests', 'tool', 'rtsp_camera.py');
  return spawnWatched('/usr/bin/python3', [script, String(port), '320', '240', String(lifetime)]);
}

function rtspServerInstalled() {
  const probe = childProcess.spawnSync('/usr/bin/python3', ['-c',
    "import gi; gi.require_version('GstRtspServer', '1.0'); from gi.repository import GstRtspServer"]);
  return probe.status === 0;
}

async function waitForSegments(playlistFile, count, timeoutMs, segmenter) {
  for (const deadline = Date.now() + timeoutMs; Date.now() < deadline;) {
    if (fs.existsSync(playlistFile) && readPlaylist(playlistFile).segments.length >= count) return;
    await sleep(100);
  }
  assert.fail(`no ${count} segments within ${timeoutMs / 1000} s: ${segmenter.output()}`);
}

// A camera's outages of several seconds: its RTSP server killed and back 6 s later (the port
// refused meanwhile), then frozen for 7 s by SIGSTOP and let go. --reconnect tries again at once
// and every second, and goes on in one muxer: the presentation plays across both outages as one.
test('an RTSP camera killed, then frozen, under --reconnect plays across both outages', { timeout: 150000 }, async (t) => {
  if (!rtspServerInstalled()) {
    t.skip('GStreamer\'s RTSP server is not installed');
    return;
  }
  const dir = freshDir('reconnect-outages');
  const playlistFile = path.join(dir, 'live.m3u8');
  const port = await freePort();
  const processes = [];
  const listening = async (camera) => {
    for (const deadline = Date.now() + 20000; Date.now() < deadline;) {
      if (camera.output().includes('listening')) return;
      await sleep(50);
    }
    assert.fail(`the camera did not listen: ${camera.output()}`);
  };
  try {
    let camera = rtspCamera(port, 90);
    processes.push(camera);
    await listening(camera);
    const segmenter = spawnWatched(SEGMENTER, ['--reconnect-for', '15', '--stall-timeout', '3',
      '--input-option', 'rtsp_transport=tcp', `rtsp://127.0.0.1:${port}/live`, playlistFile]);
    processes.push(segmenter);
    await waitForSegments(playlistFile, 4, 30000, segmenter);
    await camera.stop();
    await sleep(6000);
    camera = rtspCamera(port, 90);
    processes.push(camera);
    await listening(camera);
    await waitForSegments(playlistFile, readPlaylist(playlistFile).segments.length + 4, 30000,
      segmenter);
    camera.child.kill('SIGSTOP');
    await sleep(7000);
    camera.child.kill('SIGCONT');
    await waitForSegments(playlistFile, readPlaylist(playlistFile).segments.length + 4, 30000,
      segmenter);
    await segmenter.stop('SIGTERM');
    assert.equal((await segmenter.exited).code, 0, segmenter.output());
    assert.match(segmenter.output(), /reconnects: 2, the source away for/);
    assert.ok(!fs.readFileSync(playlistFile, 'utf8').includes('#EXT-X-DISCONTINUITY'),
      'one muxer: no discontinuity');
  } finally {
    for (const watched of processes) await watched.stop();
  }
  const playlist = await playToTheEnd(t, dir, 'reconnect-outages', ['audio', 'video']);
  assert.ok(playlist.duration >= 11, `only ${playlist.duration} s written`);
  await playNatively(t, dir, 'reconnect-outages');
});

// A live source's run stopped by SIGTERM mid-segment, as a supervisor stops it, then started again
// with --continue and stopped again: each stopped run's audio and video end together and the next
// run's time goes on from there, so hls.js and Chromium's own player, which stalled at such a join,
// play through it.
test('runs stopped by SIGTERM and continued play through the join', { timeout: 120000 }, async (t) => {
  const dir = freshDir('stop-continue');
  const playlistFile = path.join(dir, 'live.m3u8');
  for (let i = 0; i < 2; i++) {
    const port = await freePort();
    const listed = fs.existsSync(playlistFile) ? readPlaylist(playlistFile).segments.length : 0;
    const processes = [];
    try {
      const source = serveTcp(port, 60);
      processes.push(source);
      await sleep(500);
      const segmenter = spawnWatched(SEGMENTER,
        ['--quiet', '--continue', `tcp://127.0.0.1:${port}`, playlistFile]);
      processes.push(segmenter);
      const written = () => (fs.existsSync(playlistFile) ? readPlaylist(playlistFile).segments.length : 0);
      for (const deadline = Date.now() + 30000; Date.now() < deadline && written() < listed + 4;) {
        await sleep(100);
      }
      assert.ok(written() >= listed + 4, `no four segments within 30 s: ${segmenter.output()}`);
      await sleep(500);  // into the next segment
      const { code } = await segmenter.stop('SIGTERM');
      assert.equal(code, 0, segmenter.output());
    } finally {
      for (const watched of processes) await watched.stop();
    }
  }
  const text = fs.readFileSync(playlistFile, 'utf8');
  assert.equal(text.split('#EXT-X-DISCONTINUITY\n').length, 2, text);
  await playToTheEnd(t, dir, 'stop-continue', ['audio', 'video']);
  await playNatively(t, dir, 'stop-continue');
});

test('a presentation still being written plays as it grows', { timeout: 120000 }, async (t) => {
  const input = makeInput('h264-aac-long', 30, true);
  const dir = freshDir('live');
  const playlistFile = path.join(dir, 'live.m3u8');
  const segmenter = childProcess.spawn(SEGMENTER, ['--realtime', '--quiet', input, playlistFile],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let segmenterErrors = '';
  segmenter.stderr.on('data', (chunk) => { segmenterErrors += chunk; });
  const exited = new Promise((resolve) => segmenter.on('exit', (code, signal) => resolve({ code, signal })));
  let running = true;
  exited.then(() => { running = false; });

  const { server, url, failed } = await serve(dir);
  try {
    // Open the page once the first segments are listed.
    let before = null;
    for (const deadline = Date.now() + 20000; Date.now() < deadline && running;) {
      if (fs.existsSync(playlistFile)) {
        const playlist = readPlaylist(playlistFile);
        if (playlist.segments.length >= 2) {
          before = playlist;
          break;
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.ok(before, `no two segments listed within 20 s: ${segmenterErrors}`);
    assert.ok(!before.ended, 'the playlist is still open while the segmenter runs');
    const existing = new Set(before.segments.map((segment) => segment.name));
    const { page, problems } = await openPlayer(url);

    // Playback must go through three segments that were not there when the page opened.
    await waitForPlayer(page, (known) => {
      const state = window.vxhlsPlayer;
      const video = document.getElementById('video');
      const fresh = [...new Set(state.segmentsPlayed)].filter((sn) => sn >= known);
      // The fourth new segment entered: the three before it were played across.
      return fresh.length >= 4 && !video.paused;
    }, existing.size, 40000, 'playback across three new segments');
    const state = await playerState(page);
    assert.ok(running, 'the segmenter is still writing when playback has caught up');
    assert.equal(state.live, true, 'the page sees a presentation being written');
    await screenshot(page, 'live');
    const playedNames = state.loadedSegments.filter((name) => !existing.has(name));
    assert.ok(playedNames.length >= 3, `new segments loaded: ${playedNames.join(' ')}`);

    // When the segmenter finishes, the page sees the presentation closed.
    const { code } = await exited;
    assert.equal(code, 0, `the segmenter failed: ${segmenterErrors}`);
    assert.ok(readPlaylist(playlistFile).ended);
    await waitForPlayer(page, () => window.vxhlsPlayer.live === false, undefined, 15000,
      'the page noticing #EXT-X-ENDLIST');
    const last = await playerState(page);
    assert.deepEqual(fatalErrors(t, last), []);
    assert.deepEqual(problems, []);
    assert.deepEqual(failed, []);
    await page.close();
  } finally {
    if (running) segmenter.kill('SIGTERM');
    await exited;
    server.close();
  }
});

// Debian's nginx as an HTTP origin on a free loopback port, with its own configuration, prefix and
// logs under `dir` (never the system's service): WebDAV PUT and DELETE, and CORS for the page,
// which another server serves. Gives the process, its port and the paths it serves and logs to.
async function startOrigin(dir) {
  const port = await freePort();
  const root = path.join(dir, 'root');
  fs.mkdirSync(root, { recursive: true });
  fs.mkdirSync(path.join(dir, 'temp'), { recursive: true });
  const log = path.join(dir, 'access.log');
  const config = [
    'daemon off;', 'worker_processes 1;',
    // Started by root, the workers would run as nobody, who cannot write the test's folder.
    process.getuid() === 0 ? 'user root;' : '',
    `pid ${dir}/nginx.pid;`, `error_log ${dir}/error.log;`, 'events { worker_connections 256; }',
    'http {',
    "  log_format push '$request_method $uri $status';", `  access_log ${log} push;`,
    ...['body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map((name) =>
      `  ${name === 'body' ? 'client_body' : name}_temp_path ${dir}/temp/${name};`),
    '  client_max_body_size 0;',
    '  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }',
    `  server { listen 127.0.0.1:${port}; root ${root};`,
    '    location / { dav_methods PUT DELETE; create_full_put_path on;',
    '      add_header Access-Control-Allow-Origin * always; } }',
    '}', ''].join('\n');
  fs.writeFileSync(path.join(dir, 'nginx.conf'), config);
  const nginx = spawnWatched('/usr/sbin/nginx',
    ['-p', `${dir}/`, '-c', path.join(dir, 'nginx.conf'), '-e', path.join(dir, 'error.log')]);
  for (const deadline = Date.now() + 20000; ;) {
    const listening = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (listening) break;
    assert.ok(Date.now() < deadline && nginx.running(), `nginx did not start: ${nginx.output()}`);
    await sleep(100);
  }
  return { nginx, port, root, log };
}

// A live run pushed to an nginx origin (--list-size with deletion): the page, served elsewhere,
// plays the playlist from the origin's URL as it grows and sees it closed; the origin answered
// every request.
test('a presentation pushed to an nginx origin plays from its URL', { timeout: 150000 }, async (t) => {
  assert.ok(fs.existsSync('/usr/sbin/nginx'), 'nginx is not installed (scripts/install-deps)');
  const input = makeInput('h264-aac-long', 30, true);
  const dir = freshDir('origin');
  const origin = await startOrigin(dir);
  const playlistUrl = `http://127.0.0.1:${origin.port}/cam/live.m3u8`;
  const playlistFile = path.join(origin.root, 'cam', 'live.m3u8');
  const segmenter = spawnWatched(SEGMENTER, ['--realtime', '--quiet', '--list-size', '6',
    '--delete-segments', '--spool', path.join(dir, 'spool'), input, playlistUrl]);
  const { server, url } = await serve(freshDir('origin-page'));
  try {
    let before = null;
    for (const deadline = Date.now() + 20000; Date.now() < deadline && segmenter.running();) {
      if (fs.existsSync(playlistFile)) {
        const playlist = readPlaylist(playlistFile);
        if (playlist.segments.length >= 2) {
          before = playlist;
          break;
        }
      }
      await sleep(100);
    }
    assert.ok(before, `no two segments listed on the origin within 20 s: ${segmenter.output()}`);
    const known = before.segments.length;
    const { page, problems } = await openPlayer(`${url}?src=${encodeURIComponent(playlistUrl)}`);
    // Sequence numbers from 0: the window is not full yet when the page opens.
    await waitForPlayer(page, (first) => {
      const video = document.getElementById('video');
      const fresh = [...new Set(window.vxhlsPlayer.segmentsPlayed)].filter((sn) => sn >= first);
      return fresh.length >= 4 && !video.paused;
    }, known, 40000, 'playback across three segments pushed after the page opened');
    const state = await playerState(page);
    assert.equal(state.live, true, 'the page sees a presentation being pushed');
    assert.deepEqual(state.tracks, ['audio', 'video']);
    await screenshot(page, 'origin');

    const { code } = await segmenter.exited;
    assert.equal(code, 0, `the segmenter failed: ${segmenter.output()}`);
    await waitForPlayer(page, () => window.vxhlsPlayer.live === false, undefined, 15000,
      'the page noticing #EXT-X-ENDLIST on the origin');
    const last = await playerState(page);
    assert.deepEqual(fatalErrors(t, last), []);
    assert.deepEqual(problems, []);
    await page.close();

    const requests = fs.readFileSync(origin.log, 'utf8').trim().split('\n').map((line) => line.split(' '));
    assert.deepEqual(requests.filter(([, , status]) => Number(status) >= 400), [],
      'every request to the origin answered');
    assert.ok(requests.filter(([method, uri]) => method === 'GET' && uri.endsWith('.ts')).length >= 3);
    assert.ok(requests.some(([method, , status]) => method === 'DELETE' && status === '204'));
  } finally {
    await segmenter.stop('SIGTERM');
    await origin.nginx.stop('SIGTERM');
    server.close();
  }
});
