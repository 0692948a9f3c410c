// Plays one HLS playlist with hls.js (or the browser's own HLS support) and shows what the player
// is doing: the presentation (still being written or finished), the position, the segment playing,
// the segments loaded, the buffered ranges and any error, in plain words.
//
// The playlist is `live.m3u8` beside the page, or the one named by `?src=`. Everything shown is
// also kept in `window.vxhlsPlayer`, which the browser test reads.
(function () {
  'use strict';

  const params = new URLSearchParams(window.location.search);
  const src = params.get('src') || 'live.m3u8';
  const video = document.getElementById('video');
  const field = (id) => document.getElementById(id);

  const state = {
    src: src,
    engine: null,          // 'hls.js', 'native' or null when the browser cannot play HLS
    live: null,            // true while the playlist has no #EXT-X-ENDLIST, false once it has
    playlistDuration: 0,   // seconds listed in the playlist at its last load
    playlistSegments: 0,   // segments listed in the playlist at its last load
    playlistReloads: 0,
    currentSegment: null,  // { sn, url, start, duration } of the segment at the play position
    segmentsPlayed: [],    // sequence numbers, in the order playback reached them
    loadedSegments: [],    // segment names, in the order they finished loading
    programDateTimes: [],  // each listed segment's #EXT-X-PROGRAM-DATE-TIME in ms, null for none
    tracks: [],            // media tracks the browser was given: 'audio', 'video', 'audiovideo'
    errors: [],            // { fatal, type, details, text }
    message: 'starting',
  };
  window.vxhlsPlayer = state;

  // What an hls.js error detail means to someone watching.
  const ERROR_WORDS = {
    manifestLoadError: 'the playlist could not be loaded',
    manifestLoadTimeOut: 'loading the playlist took too long',
    manifestParsingError: 'the playlist is not a valid M3U8 playlist',
    manifestIncompatibleCodecsError: 'this browser cannot play the codecs of this stream',
    levelEmptyError: 'the playlist lists no segments',
    levelLoadError: 'reloading the playlist failed',
    levelLoadTimeOut: 'reloading the playlist took too long',
    levelParsingError: 'a reloaded playlist could not be read',
    fragLoadError: 'a segment could not be loaded',
    fragLoadTimeOut: 'loading a segment took too long',
    fragParsingError: 'a segment could not be read as MPEG-TS',
    fragDecryptError: 'a segment could not be decrypted',
    bufferAddCodecError: 'this browser cannot play the codecs of this stream',
    bufferIncompatibleCodecsError: 'this browser cannot play the codecs of this stream',
    bufferAppendError: 'the browser refused the media data of a segment',
    bufferAppendingError: 'the browser refused the media data of a segment',
    bufferFullError: 'the browser has no room to buffer more media',
    bufferStalledError: 'playback stalled while waiting for media',
    bufferNudgeOnStall: 'playback stalled and was nudged forward',
    bufferSeekOverHole: 'playback skipped over a gap in the media',
  };

  const MEDIA_ERROR_WORDS = {
    1: 'playback was aborted',
    2: 'a network error stopped playback',
    3: 'the browser could not decode the media',
    4: 'the browser cannot play this stream',
  };

  function seconds(value) {
    return Number.isFinite(value) ? value.toFixed(1) + ' s' : '–';
  }

  function segmentName(url) {
    try {
      return new URL(url, window.location.href).pathname.split('/').pop();
    } catch (e) {
      return String(url);
    }
  }

  function say(text, isError) {
    state.message = text;
    const message = field('message');
    message.textContent = text;
    message.className = isError ? 'error' : '';
  }

  function render() {
    if (state.live === true) {
      field('presentation').textContent = 'being written (live): ' + state.playlistSegments +
          ' segments, ' + seconds(state.playlistDuration) + ' so far';
    } else if (state.live === false) {
      field('presentation').textContent = 'finished: ' + state.playlistSegments + ' segments, ' +
          seconds(state.playlistDuration);
    }
    field('position').textContent = seconds(video.currentTime) +
        (video.paused ? ' (paused)' : '') + (video.ended ? ' (ended)' : '');
    const segment = state.currentSegment;
    field('segment').textContent = state.engine === 'native' ? 'not reported by this browser' : segment
      ? segmentName(segment.url) + ' (number ' + segment.sn + ', ' + segment.start.toFixed(1) +
          '–' + (segment.start + segment.duration).toFixed(1) + ' s)'
      : '–';
    field('loaded').textContent = String(state.loadedSegments.length);
    const ranges = [];
    for (let i = 0; i < video.buffered.length; i++) {
      ranges.push(video.buffered.start(i).toFixed(1) + '–' + video.buffered.end(i).toFixed(1) + ' s');
    }
    field('buffered').textContent = ranges.length ? ranges.join(', ') : 'nothing yet';
  }

  function startPlaying() {
    const played = video.play();
    if (played && played.catch) {
      played.catch(function () {
        say('ready: press play');
      });
    }
  }

  video.addEventListener('playing', function () {
    if (!field('message').classList.contains('error')) {
      say(state.live ? 'playing while the presentation is being written' : 'playing');
    }
  });
  video.addEventListener('waiting', function () {
    if (!field('message').classList.contains('error')) say('waiting for media');
  });
  video.addEventListener('ended', function () {
    say('played to the end');
  });
  video.addEventListener('error', function () {
    const code = video.error ? video.error.code : 0;
    const text = 'Error: ' + (MEDIA_ERROR_WORDS[code] || 'the video element failed') +
        (video.error && video.error.message ? ' (' + video.error.message + ')' : '');
    state.errors.push({ fatal: true, type: 'video', details: String(code), text: text });
    say(text, true);
  });
  ['timeupdate', 'progress', 'seeked', 'pause'].forEach(function (name) {
    video.addEventListener(name, render);
  });
  field('source').textContent = src;

  function playWithHlsJs() {
    state.engine = 'hls.js';
    let hls = null;
    let mediaRecoveries = 0;

    function create() {
      hls = new Hls();
      hls.on(Hls.Events.MANIFEST_PARSED, function () {
        say('playlist loaded');
        startPlaying();
      });
      hls.on(Hls.Events.LEVEL_LOADED, function (event, data) {
        const details = data.details;
        state.live = details.live;
        state.playlistDuration = details.totalduration;
        state.playlistSegments = details.fragments.length;
        state.programDateTimes = details.fragments.map(function (frag) {
          return typeof frag.programDateTime === 'number' ? frag.programDateTime : null;
        });
        state.playlistReloads += 1;
        render();
      });
      hls.on(Hls.Events.BUFFER_CREATED, function (event, data) {
        state.tracks = Object.keys(data.tracks).sort();
      });
      hls.on(Hls.Events.FRAG_LOADED, function (event, data) {
        state.loadedSegments.push(segmentName(data.frag.url));
        render();
      });
      hls.on(Hls.Events.FRAG_CHANGED, function (event, data) {
        const frag = data.frag;
        state.currentSegment = { sn: frag.sn, url: frag.url, start: frag.start, duration: frag.duration };
        state.segmentsPlayed.push(frag.sn);
        render();
      });
      hls.on(Hls.Events.ERROR, onError);
      hls.loadSource(src);
      hls.attachMedia(video);
    }

    function onError(event, data) {
      const response = data.response && data.response.code ? ', HTTP ' + data.response.code : '';
      const where = data.frag && data.frag.url ? ' (' + segmentName(data.frag.url) + ')' : '';
      const words = ERROR_WORDS[data.details] || 'the player reported a problem';
      const text = (data.fatal ? 'Error: ' : 'Note: ') + words + where + ' [' + data.details + response + ']';
      if (data.fatal && data.details === Hls.ErrorDetails.MANIFEST_LOAD_ERROR && data.response &&
          data.response.code === 404) {
        // The segmenter has not written its first playlist yet: ask again shortly.
        say('waiting for ' + src + ' to appear (not there yet)');
        hls.destroy();
        window.setTimeout(create, 1000);
        return;
      }
      state.errors.push({ fatal: data.fatal, type: data.type, details: data.details, text: text });
      if (!data.fatal) {
        say(text);
        return;
      }
      if (data.type === Hls.ErrorTypes.MEDIA_ERROR && mediaRecoveries < 1) {
        mediaRecoveries += 1;
        say(text + '; trying to recover', true);
        hls.recoverMediaError();
        return;
      }
      say(text, true);
      hls.destroy();
    }

    create();
  }

  function playNatively() {
    // The browser plays HLS itself (Safari): it shows less of what it does.
    state.engine = 'native';
    video.src = src;
    video.addEventListener('loadedmetadata', function () {
      state.live = !Number.isFinite(video.duration);
      say('playlist loaded');
      startPlaying();
    });
  }

  if (window.Hls && window.Hls.isSupported()) {
    playWithHlsJs();
  } else if (video.canPlayType('application/vnd.apple.mpegurl')) {
    playNatively();
  } else if (!window.Hls) {
    say('Error: hls.js did not load (is it installed? run npm ci in tools/player)', true);
  } else {
    say('Error: this browser cannot play HLS (it has no Media Source Extensions)', true);
  }
  window.setInterval(render, 500);
  render();
})();
