// The terminal's page: its screen and keypad through noVNC, and beside them the camera,
// a picture, the scene and the logs, each through the web front's requests (webfront.py).
import RFB from '/core/rfb.js';

const $ = (id) => document.getElementById(id);
const FRAME_W = 640, FRAME_H = 480;
const FRAME_PERIOD_MS = 1000 / 15;      // the imager takes 15 frames a second at most
const MAX_PICTURE = 8 << 20;
const LOG_KEEP = 400;

function say(id, text, bad) {
  const p = $(id);
  p.textContent = text;
  p.classList.toggle('bad', !!bad);
}

// A request to the web front: its answer, or an Error with the front's sentence.
async function api(method, path, body) {
  const r = await fetch(path, { method, body, credentials: 'same-origin', cache: 'no-store' });
  let answer = {};
  try { answer = await r.json(); } catch (e) { /* a refusal from the server itself is HTML */ }
  if (!r.ok) throw new Error(answer.error || `${r.status} ${r.statusText}`);
  return answer;
}

// ---- The screen ---------------------------------------------------------------------
const rfb = new RFB($('screen'), `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/websockify`);
rfb.addEventListener('connect', () => { $('status').textContent = "the terminal's screen, and its keypad on the right"; });
rfb.addEventListener('disconnect', (e) => {
  $('status').textContent = e.detail.clean ? 'the terminal has stopped' : 'the connection to the terminal was lost';
});

// The log goes under the screen while the panels fit beside it; when they wrap below
// (a wide screen in a narrow window), it goes after them, so that they come first.
function placeLog() {
  const main = document.querySelector('main'), column = $('screen-column'), panels = $('panels'), log = $('log-panel');
  main.classList.remove('below');
  const below = panels.offsetTop > column.offsetTop + 8;
  main.classList.toggle('below', below);   // then the panels side by side under the screen
  const place = below ? main : column;
  if (log.parentElement === place) return;
  // A moved element scrolls back to its top; the newest lines stay in view.
  const view = $('log');
  const atBottom = view.scrollTop + view.clientHeight >= view.scrollHeight - 4;
  place.append(log);
  if (atBottom) view.scrollTop = view.scrollHeight;
}
new ResizeObserver(placeLog).observe($('screen'));
window.addEventListener('resize', placeLog);

// ---- The camera ---------------------------------------------------------------------
const video = $('camera-video');
const button = $('camera-button');
const frame = document.createElement('canvas');
frame.width = FRAME_W;
frame.height = FRAME_H;
const frameContext = frame.getContext('2d', { willReadFrequently: true });
const camera = { stream: null, fresh: false, busy: false, last: 0, timer: 0 };

async function cameraCheck() {
  if (camera.stream) return;
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
    button.disabled = true;
    say('camera-status', 'This browser gives the page no camera (it needs the page at http://127.0.0.1).', true);
    return;
  }
  let devices = [];
  try { devices = await navigator.mediaDevices.enumerateDevices(); } catch (e) { /* as none */ }
  if (!devices.some((d) => d.kind === 'videoinput')) {
    button.disabled = true;
    button.textContent = 'No camera';
    say('camera-status', 'No camera is connected to this computer; a picture or codes below still work.', true);
    return;
  }
  button.disabled = false;
  button.textContent = 'Turn the camera on';
  say('camera-status', 'The camera is off: the scene below is in front of the imager.');
}

// The middle of the camera's picture at the imager's 4:3, 640 x 480, grey.
function grab() {
  const vw = video.videoWidth, vh = video.videoHeight;
  let sw = vw, sh = vh;
  if (vw * 3 > vh * 4) sw = (vh * 4) / 3; else sh = (vw * 3) / 4;
  frameContext.drawImage(video, (vw - sw) / 2, (vh - sh) / 2, sw, sh, 0, 0, FRAME_W, FRAME_H);
  const rgba = frameContext.getImageData(0, 0, FRAME_W, FRAME_H).data;
  const grey = new Uint8Array(FRAME_W * FRAME_H);
  for (let i = 0, j = 0; i < grey.length; ++i, j += 4) grey[i] = (rgba[j] * 77 + rgba[j + 1] * 150 + rgba[j + 2] * 29) >> 8;
  return grey;
}

function showSeen(state) {
  const codes = state.codes.length ? state.codes.map((c) => c.replace('\t', ' ')).join('\n') : 'no code';
  const frames = state.frames === 1 ? '1 frame' : `${state.frames} frames`;
  say('camera-status', `The camera is on (${frames} so far). The imager sees:\n${codes}`);
}

// One frame at a time, each a new one of the camera's, 15 a second at most.
async function sendFrame() {
  if (!camera.stream || camera.busy || !camera.fresh || video.videoWidth === 0) return;
  const now = performance.now();
  if (now - camera.last < FRAME_PERIOD_MS) return;
  camera.busy = true;
  camera.fresh = false;
  camera.last = now;
  // A frame's answer can come after the camera went off (the front was still searching
  // it): it then says nothing of the camera that is now off.
  const stream = camera.stream;
  try {
    const seen = await api('POST', '/api/camera/frame', grab());
    if (camera.stream === stream) showSeen(seen);
  } catch (e) {
    if (camera.stream === stream) cameraOff(`The camera stopped: ${e.message}. The scene before it is back.`, true);
  } finally {
    camera.busy = false;
  }
}

function watchFrames() {
  if (!camera.stream) return;
  camera.fresh = true;
  if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(watchFrames);
}

async function cameraOn() {
  button.disabled = true;
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: false, video: { width: { ideal: 640 }, height: { ideal: 480 }, frameRate: { ideal: 15 } } });
  } catch (e) {
    button.disabled = false;
    const why = e.name === 'NotAllowedError' ? 'The camera was refused'
      : e.name === 'NotFoundError' ? 'No camera was found'
        : e.name === 'NotReadableError' ? 'The camera is busy with another program' : `The camera can't start (${e.message})`;
    say('camera-status', `${why}; the terminal is as it was.`, true);
    return;
  }
  try {
    await api('POST', '/api/camera/on');
  } catch (e) {
    stream.getTracks().forEach((t) => t.stop());
    button.disabled = false;
    say('camera-status', `The camera can't be put in front of the imager: ${e.message}`, true);
    return;
  }
  camera.stream = stream;
  stream.getVideoTracks().forEach((t) => t.addEventListener('ended',
    () => cameraOff('The camera was unplugged or stopped; the scene before it is back.', true)));
  video.srcObject = stream;
  video.hidden = false;
  await video.play().catch(() => {});
  camera.fresh = true;
  if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(watchFrames);
  else camera.timer = setInterval(() => { camera.fresh = true; }, FRAME_PERIOD_MS);
  camera.pump = setInterval(sendFrame, 10);
  button.textContent = 'Turn the camera off';
  button.classList.add('on');
  button.disabled = false;
  say('camera-status', 'The camera is on.');
}

async function cameraOff(text, bad) {
  if (!camera.stream) return;
  const stream = camera.stream;
  camera.stream = null;
  clearInterval(camera.pump);
  clearInterval(camera.timer);
  stream.getTracks().forEach((t) => t.stop());
  video.srcObject = null;
  video.hidden = true;
  button.disabled = true;
  try { await api('POST', '/api/camera/off'); } catch (e) { /* the front ends it itself when frames stop */ }
  button.classList.remove('on');
  await cameraCheck();
  say('camera-status', text || 'The camera is off: the scene that was there before is back.', bad);
  sceneRefresh();
}

button.addEventListener('click', () => (camera.stream ? cameraOff() : cameraOn()));
window.addEventListener('pagehide', () => { if (camera.stream) navigator.sendBeacon('/api/camera/off'); });
if (navigator.mediaDevices) navigator.mediaDevices.addEventListener('devicechange', cameraCheck);
cameraCheck();

// ---- A picture ----------------------------------------------------------------------
async function putPicture(file) {
  if (!file) return;
  if (camera.stream) {
    say('picture-said', 'The camera is on: what it sees is the scene. Turn it off first.', true);
    return;
  }
  if (file.size > MAX_PICTURE) {
    say('picture-said', `${file.name} is ${(file.size / 1e6).toFixed(1)} MB, larger than the 8 MB taken; the scene is as it was.`, true);
    return;
  }
  say('picture-said', `searching ${file.name} for codes ...`);
  try {
    const answer = await api('POST', '/api/picture', file);
    say('picture-said', `${file.name} is in front of the imager.\n${answer.said.trim().replace(/\t/g, ' ').replace(/^ +/gm, '')}`);
  } catch (e) {
    say('picture-said', e.message, true);
  }
  sceneRefresh();
}

const drop = $('drop');
for (const target of [document.body, drop]) {
  target.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  target.addEventListener('dragleave', () => drop.classList.remove('over'));
  target.addEventListener('drop', (e) => {
    e.preventDefault();
    e.stopPropagation();
    drop.classList.remove('over');
    putPicture(e.dataTransfer.files[0]);
  });
}
$('file').addEventListener('change', (e) => { putPicture(e.target.files[0]); e.target.value = ''; });

// ---- The scene ----------------------------------------------------------------------
let sceneLists = false;

async function sceneRefresh() {
  let state;
  try { state = await api('GET', '/api/scene'); } catch (e) { return; }
  if (!sceneLists) {
    sceneLists = true;
    for (const s of state.symbologies) $('sym').add(new Option(s, s, s === 'QR', s === 'QR'));
    for (const r of state.ready) $('ready').add(new Option(`${r.name}: ${r.about}`, r.name));
  }
  // scenetool show: the scene file's lines as they are, then what the imager skips.
  const body = $('scene-lines').tBodies[0];
  const rows = [];
  let picture = '';
  const skipped = [];
  let about = '';
  for (const line of state.show.split('\n')) {
    if (line.startsWith('#') && !about) about = line.replace(/^#\s*/, '');
    if (!line.trim() || line.startsWith('#') || line.startsWith('(')) continue;
    if (line.startsWith('skipped: ')) { skipped.push(line); continue; }
    const tab = line.indexOf('\t');
    const first = tab < 0 ? line : line.slice(0, tab), rest = tab < 0 ? '' : line.slice(tab + 1);
    if (first === 'picture') picture = rest;
    else rows.push([first, rest.replace(/\t/g, '  ')]);
  }
  body.replaceChildren(...rows.map(([sym, data]) => {
    const tr = document.createElement('tr');
    tr.append(Object.assign(document.createElement('td'), { textContent: sym }),
      Object.assign(document.createElement('td'), { textContent: data }));
    return tr;
  }));
  if (!rows.length) {
    const tr = document.createElement('tr');
    tr.className = 'empty';
    tr.append(Object.assign(document.createElement('td'), { textContent: picture ? 'no code' : 'nothing', colSpan: 2 }));
    body.append(tr);
  }
  say('scene-about', about);
  // The scene command line's own picture is the codes drawn or the picture put there.
  const own = picture === 'scene-picture.pgm';
  const seen = !picture ? (rows.length ? 'no picture: the imager draws the codes itself' : '')
    : own ? (about ? '' : 'the codes drawn as real barcodes') : `picture: ${picture}`;
  say('scene-picture', seen +
    (skipped.length ? `\n${skipped.join('\n')}` : ''), skipped.length > 0);
}

async function sceneChange(form) {
  try {
    const answer = await api('POST', '/api/scene', JSON.stringify(form));
    say('scene-said', answer.said.trim().replace(/\t/g, ' ').replace(/^ +/gm, ''));
  } catch (e) {
    say('scene-said', e.message, true);
  }
  sceneRefresh();
}

$('add-form').addEventListener('submit', (e) => {
  e.preventDefault();
  sceneChange({ verb: 'add', symbology: $('sym').value, data: $('data').value });
});
$('clear').addEventListener('click', () => sceneChange({ verb: 'clear' }));
$('load').addEventListener('click', () => sceneChange({ verb: 'load', name: $('ready').value }));
sceneRefresh();
setInterval(() => { if (!document.hidden) sceneRefresh(); }, 2000);

// ---- The journal and the operation log ------------------------------------------------
const logView = $('log');
const filter = $('log-filter');
const logAt = { journal: -1, oplog: -1 };
const libraries = new Set();

function logLine(source, text) {
  const div = document.createElement('div');
  div.dataset.source = source;
  div.className = source === 'oplog' ? 'oplog' : 'lib';
  div.textContent = text;
  div.hidden = filter.value !== '' && filter.value !== source;
  return div;
}

async function logPoll() {
  try {
    const answer = await api('GET', `/api/log?journal=${logAt.journal}&oplog=${logAt.oplog}`);
    const atBottom = logView.scrollTop + logView.clientHeight >= logView.scrollHeight - 4;
    const added = [];
    for (const line of answer.journal.lines) {
      // <ms> <pid> <library> <function> <arguments> <result>
      const f = line.split('\t');
      if (f.length < 6) continue;
      if (!libraries.has(f[2])) {
        libraries.add(f[2]);
        const names = [...libraries].sort();
        filter.add(new Option(f[2], f[2]), 2 + names.indexOf(f[2]));
      }
      added.push(logLine(f[2], `${f[0].padStart(9)}  ${f[2]} ${f[3]}(${f[4]}) = ${f[5]}`));
    }
    for (const line of answer.oplog.lines) added.push(logLine('oplog', `log  ${line.replace(/\t/g, '  ')}`));
    logAt.journal = answer.journal.at;
    logAt.oplog = answer.oplog.at;
    if (added.length) {
      logView.append(...added);
      while (logView.childElementCount > LOG_KEEP) logView.firstElementChild.remove();
      if (atBottom) logView.scrollTop = logView.scrollHeight;
    }
  } catch (e) { /* the next poll tries again */ }
  setTimeout(logPoll, 400);
}

filter.addEventListener('change', () => {
  for (const div of logView.children) div.hidden = filter.value !== '' && filter.value !== div.dataset.source;
  logView.scrollTop = logView.scrollHeight;
});
logPoll();
