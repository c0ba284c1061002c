'use strict';
// The console's page: log in, then live status over server-sent events, media and settings
// through the JSON API. No inline script: the content security policy forbids it.

let csrf = '';
let events = null;
let limits = { maxUpload: 0, extensions: [] };
let loaded = {};  // the settings as last read: only what the operator changed is sent

const $ = (id) => document.getElementById(id);

function Say(id, text, ok = false) {
  const el = $(id);
  el.textContent = text;
  el.classList.toggle('ok', ok);
}

async function Api(method, path, body) {
  const options = { method, headers: {}, credentials: 'same-origin' };
  if (method !== 'GET') options.headers['X-CSRF-Token'] = csrf;
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const res = await fetch(path, options);
  let data = {};
  try { data = await res.json(); } catch (e) { data = {}; }
  if (!res.ok) {
    const error = new Error(data.error || `The player answered ${res.status}.`);
    error.status = res.status;
    error.field = data.field;
    throw error;
  }
  return data;
}

function Mb(bytes) { return `${Math.round(bytes / 1048576)} MB`; }
function Size(bytes) { return bytes < 1048576 ? `${Math.ceil(bytes / 1024)} KB` : Mb(bytes); }

async function Start() {
  const session = await Api('GET', '/api/session');
  if (!session.loggedIn) return ShowLogin(session.passwordSet);
  csrf = session.csrf;
  ShowMain();
}

function ShowLogin(passwordSet) {
  $('main-view').hidden = true;
  $('logout').hidden = true;
  $('login-view').hidden = false;
  $('login-heading').textContent = passwordSet ? 'Log in' : 'Choose a password for this player';
  $('confirm-row').hidden = passwordSet;
  $('login').textContent = passwordSet ? 'Log in' : 'Set password';
  $('login-form').dataset.first = passwordSet ? '' : '1';
  $('password').focus();
}

async function Login(ev) {
  ev.preventDefault();
  const first = $('login-form').dataset.first === '1';
  const password = $('password').value;
  try {
    if (first) {
      if (password !== $('password2').value) return Say('login-message', 'The two passwords differ.');
      csrf = (await Api('POST', '/api/password', { password })).csrf;
    } else {
      csrf = (await Api('POST', '/api/login', { password })).csrf;
    }
    $('password').value = '';
    $('password2').value = '';
    Say('login-message', '');
    ShowMain();
  } catch (e) {
    Say('login-message', e.message);
  }
}

function ShowMain() {
  $('login-view').hidden = true;
  $('main-view').hidden = false;
  $('logout').hidden = false;
  Watch();
  LoadMedia();
  LoadSettings();
}

function Watch() {
  if (events) events.close();
  events = new EventSource('/api/events');
  events.addEventListener('status', (ev) => ShowStatus(JSON.parse(ev.data)));
  events.addEventListener('thumbnail', (ev) => { $('thumb').src = ev.data; });
  events.onerror = () => {
    // The browser reconnects by itself; a lost session needs the login again.
    Api('GET', '/api/session').then((s) => { if (!s.loggedIn) { events.close(); ShowLogin(s.passwordSet); } }, () => {});
  };
}

// h:mm:ss.t, or m:ss.t under an hour; '-' for none.
function Clock(ms) {
  if (ms === undefined || ms === null || ms < 0) return '-';
  const tenths = Math.floor(ms / 100);
  const s = Math.floor(tenths / 10) % 60;
  const m = Math.floor(tenths / 600) % 60;
  const h = Math.floor(tenths / 36000);
  const two = (v) => String(v).padStart(2, '0');
  return `${h ? `${h}:${two(m)}` : m}:${two(s)}.${tenths % 10}`;
}

function ShowStatus(s) {
  $('video').textContent = s.video || '-';
  $('file').textContent = s.file ? `(${s.file})` : '';
  $('state').textContent = s.state;
  $('loop').textContent = s.loop ? 'yes' : 'no';
  $('position').textContent = s.positionMs >= 0 ? `${Clock(s.positionMs)} / ${Clock(s.lengthMs)}` : '-';
  const input = s.input || {};
  const priority = input.priority === undefined ? '' : `, priority ${input.priority}`;
  $('input').textContent = input.receiving
    ? `${input.protocol || ''} from ${input.source || 'unknown'}${priority}`
    : 'no desk data';
  $('banner').textContent = s.banner || 'hidden';
  $('fps').textContent = `${s.framesPerSecond} shown, ${s.droppedPerSecond} dropped per second`;
  $('load').textContent = `${s.cpuPercent} %, ${Mb(s.memoryBytes)}`;
  $('cues').textContent = `${s.cues}, last ${Number(s.lastCueMs).toFixed(1)} ms`;
  const row = $('slots');
  row.replaceChildren(...(s.slots || []).map((v) => {
    const td = document.createElement('td');
    td.textContent = v === null || v < 0 ? '-' : String(v);
    return td;
  }));
  const n = s.node || {};
  $('node').textContent = `${n.shortName} — ${n.longName}. Addresses ${(n.addresses || []).join(', ')}; ` +
    `bind ${n.bind} port ${n.port}; ${n.protocol}, universe ${n.universe}, sACN universe ${n.sacnUniverse}, ` +
    `start channel ${n.channel}.`;
}

let relists = 0;
async function LoadMedia() {
  try {
    const list = await Api('GET', '/api/media');
    // The player looks facts up in the background: list again a little later for the missing.
    const missing = list.media.some((e) => e.files.some((f) => !f.link && f.codec === undefined));
    relists = missing ? relists + 1 : 0;
    if (missing && relists <= 5) setTimeout(LoadMedia, 3000);
    limits = { maxUpload: list.maxUpload, extensions: list.extensions };
    $('space').textContent = `${Mb(list.free)} free; uploads up to ${Mb(list.maxUpload)}; ` +
      `for each number the first of ${list.extensions.join(' ')} plays.`;
    const body = $('media').tBodies[0];
    body.replaceChildren();
    for (const entry of list.media) {
      for (const f of entry.files) {
        const tr = body.insertRow();
        tr.className = f.wins ? 'wins' : 'loser';
        tr.insertCell().textContent = String(entry.number);
        const picture = tr.insertCell();
        if (!f.link) {
          const img = document.createElement('img');
          img.className = 'media-thumb';
          img.alt = '';
          img.loading = 'lazy';
          img.src = `/api/media/${encodeURIComponent(f.name)}/thumbnail.jpg`;
          // A busy player may give up on the first tries: a few more, further apart.
          let tries = 0;
          const src = img.src;
          img.addEventListener('error', () => {
            img.style.visibility = 'hidden';
            if (++tries > 3) return;
            setTimeout(() => { img.style.visibility = ''; img.src = `${src}?try=${tries}`; }, 3000 * tries);
          });
          picture.append(img);
        }
        const cells = [
          f.name + (f.wins ? '' : ' (not played)') + (f.link ? ' (link)' : ''),
          f.duration ? `${Number(f.duration).toFixed(1)} s` : '',
          f.width ? `${f.width}×${f.height} ${f.codec}` : '',
          Size(f.size),
        ];
        for (const text of cells) tr.insertCell().textContent = text;
        const actions = tr.insertCell();
        const rename = document.createElement('button');
        rename.textContent = 'Renumber';
        rename.addEventListener('click', () => Renumber(f.name));
        const del = document.createElement('button');
        del.textContent = 'Delete';
        del.addEventListener('click', () => Remove(f.name));
        actions.append(rename, ' ', del);
      }
    }
  } catch (e) {
    Say('upload-message', e.message);
  }
}

async function Renumber(name) {
  const to = window.prompt(`New number for ${name}`);
  if (to === null) return;
  try {
    await Api('POST', `/api/media/${encodeURIComponent(name)}/rename`, { to: Number(to) });
    Say('upload-message', `${name} renumbered.`, true);
  } catch (e) { Say('upload-message', e.message); }
  LoadMedia();
}

async function Remove(name) {
  if (!window.confirm(`Delete ${name}?`)) return;
  try {
    await Api('DELETE', `/api/media/${encodeURIComponent(name)}`);
    Say('upload-message', `${name} deleted.`, true);
  } catch (e) { Say('upload-message', e.message); }
  LoadMedia();
}

// Sends one file under a name; resolves with the player's answer. The page names files by
// number; the name is sent as it stands, and the player checks it.
let current = null;
function Upload(name, file) {
  return new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    current = xhr;
    const done = (text, ok) => {
      current = null;
      Say('upload-message', text, ok);
      LoadMedia();
      resolve({ ok, text });
    };
    xhr.open('PUT', `/api/media/${encodeURIComponent(name)}`);
    xhr.setRequestHeader('X-CSRF-Token', csrf);
    xhr.upload.onprogress = (ev) => {
      if (!ev.lengthComputable) return;
      const percent = Math.floor((100 * ev.loaded) / ev.total);
      $('upload-progress').value = percent;
      $('upload-percent').textContent = `${percent} %`;
    };
    xhr.onload = () => {
      let answer = {};
      try { answer = JSON.parse(xhr.responseText); } catch (e) { answer = {}; }
      if (xhr.status === 200) {
        $('upload-progress').value = 100;
        $('upload-percent').textContent = '100 %';
        done(`${answer.name} uploaded: it plays at its next cue.`, true);
      } else {
        done(answer.error || `The player answered ${xhr.status}.`, false);
      }
    };
    xhr.onerror = () => done('The upload failed: the connection was lost. Nothing was kept.', false);
    xhr.onabort = () => done('The upload was cancelled: nothing was kept.', false);
    $('upload-progress').value = 0;
    $('upload-percent').textContent = '0 %';
    Say('upload-message', `Uploading ${name}…`, true);
    xhr.send(file);
  });
}

function UploadChosen(file) {
  if (!file) return Say('upload-message', 'Choose a file first.');
  const dot = file.name.lastIndexOf('.');
  const ext = dot >= 0 ? file.name.slice(dot).toLowerCase() : '';
  const name = `${$('upload-number').value}${ext}`;
  if (limits.maxUpload && file.size > limits.maxUpload) {
    return Say('upload-message', `${name} is ${Mb(file.size)}: the upload limit is ${Mb(limits.maxUpload)}.`);
  }
  return Upload(name, file);
}

async function LoadSettings() {
  try {
    const s = await Api('GET', '/api/settings');
    loaded = s;
    const fill = (id, values, labels, chosen) => {
      const sel = $(id);
      sel.replaceChildren();
      values.forEach((v, i) => sel.add(new Option(labels[i], v, false, v === chosen)));
      if (!values.includes(chosen)) sel.add(new Option(`${chosen} (not connected)`, chosen, false, true));
    };
    fill('settings-bind', s.addresses, s.addresses, s.bind);
    fill('settings-screen', [''].concat(s.screens), ['Primary'].concat(s.screens), s.screen);
    for (const key of ['port', 'universe', 'channel', 'sacnUniverse', 'preroll', 'allow', 'protocol']) {
      $(`settings-${key}`).value = s[key];
    }
  } catch (e) {
    Say('settings-message', e.message);
  }
}

async function ApplySettings(ev) {
  ev.preventDefault();
  const change = {
    bind: $('settings-bind').value,
    protocol: $('settings-protocol').value,
    allow: $('settings-allow').value,
    screen: $('settings-screen').value,
  };
  for (const key of ['port', 'universe', 'channel', 'sacnUniverse', 'preroll']) {
    const text = $(`settings-${key}`).value.trim();
    change[key] = /^-?[0-9]+$/.test(text) ? Number(text) : text;
  }
  // A stored value outside CONFIG's ranges (a hand-edited file) stays as it is unless changed.
  for (const key of Object.keys(change)) {
    if (String(change[key]) === String(loaded[key])) delete change[key];
  }
  try {
    await Api('POST', '/api/settings', change);
    Say('settings-message', 'Applied.', true);
    LoadSettings();
  } catch (e) {
    Say('settings-message', e.message);
    if (e.field) $(`settings-${e.field}`).focus();
  }
}

async function Preview(ev) {
  ev.preventDefault();
  try {
    await Api('POST', '/api/preview', { video: Number($('preview-number').value) });
    Say('preview-message', 'Cued.', true);
  } catch (e) { Say('preview-message', e.message); }
}

async function Logout() {
  try { await Api('POST', '/api/logout'); } catch (e) { /* gone already */ }
  if (events) events.close();
  ShowLogin(true);
}

document.addEventListener('DOMContentLoaded', () => {
  $('login-form').addEventListener('submit', Login);
  $('logout').addEventListener('click', Logout);
  $('settings-form').addEventListener('submit', ApplySettings);
  $('preview-form').addEventListener('submit', Preview);
  $('upload-button').addEventListener('click', () => UploadChosen($('upload-file').files[0]));
  const drop = $('drop');
  drop.addEventListener('dragover', (ev) => { ev.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (ev) => {
    ev.preventDefault();
    drop.classList.remove('over');
    UploadChosen(ev.dataTransfer.files[0]);
  });
  Start().catch((e) => Say('login-message', e.message));
});

// For scripted use and the browser tests: the same upload as the button's, under any name.
window.ktUpload = Upload;
window.ktCancelUpload = () => { if (current) current.abort(); };
