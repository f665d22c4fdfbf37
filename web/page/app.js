// SPDX-License-Identifier: MIT
// The page: draws the Flasher (flasher.js) and forwards the user's clicks,
// keys and dropped files to it.
import {Flasher} from './flasher.js';
import {fetchChecked, readOffer} from './offer.js';
import {browserClock} from './clock.js';
import {makeDrawing} from './drawing.js';

const $ = (id) => document.getElementById(id);
const hex = (value) => '0x' + value.toString(16).toUpperCase().padStart(8, '0');
const plural = (count, noun) => `${count} ${noun}${count === 1 ? '' : 's'}`;
// The engine's words ("page 3: refused by the device", "Firmware file
// error. line 2: ...") as sentences: each begins with a capital and the
// last ends with a full stop.
function sentence(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return '';
  const capitals = trimmed.replace(/(^|[.!?]\s+)(\p{Ll})/gu, (_, before, letter) => before + letter.toUpperCase());
  return /[.!?]$/.test(capitals) ? capitals : `${capitals}.`;
}
const kChooseFirst = 'Choose or drop a firmware file first.';

let flasher = null;
let selectedPath = '';
let imageLoaded = false;
// Each choice of a firmware takes a ticket: a download that ends after a
// later choice is dropped, never made the image.
let choosing = 0;
// Each command run counts: a download that ends after a command began is
// dropped, never made the image under it or after it.
let commands = 0;
let downloading = null; // the offered firmware being downloaded, if any

// The browser's clock: the engine waits on it, the drawing goes by it.
const clock = browserClock();

const drawing = makeDrawing(clock, (lines, progress) => {
  if (lines.length > 0) {
    const log = $('log');
    const fragment = document.createDocumentFragment();
    for (const line of lines) {
      const item = document.createElement('li');
      item.textContent = line;
      fragment.append(item);
    }
    log.append(fragment);
    log.scrollTop = log.scrollHeight;
  }
  if (progress !== null) {
    $('progress').max = Math.max(1, progress.maximum);
    $('progress').value = progress.position;
  }
});

// The hint's region stays in place, empty when there is nothing to say:
// screen readers announce a change of its text, not its appearing.
function showHint(text) {
  $('hint').textContent = text;
}

function onEvent(event) {
  switch (event.event) {
    case 'log':
      drawing.addLine(event.line);
      break;
    case 'progress':
      return drawing.setProgress(event.position, event.maximum);
    case 'end':
      drawing.drawNow();
      showHint(event.result === 'done' ? '' : [event.error, event.hint].filter(Boolean).map(sentence).join(' '));
      break;
    case 'devices':
      if (flasher) drawDevices(); // else drawn once the flasher is there
      break;
    case 'image':
      showImage(event.name, event.summary);
      break;
  }
}

// One choice of a list: a radio button in its label, in a list item.
function radioItem(group, value, text, onChoose) {
  const item = document.createElement('li');
  const label = document.createElement('label');
  const choice = document.createElement('input');
  choice.type = 'radio';
  choice.name = group;
  choice.value = value;
  if (onChoose) choice.addEventListener('change', onChoose);
  label.append(choice, ` ${text}`);
  item.append(label);
  return item;
}

function drawDevices() {
  const devices = flasher.devices();
  const list = $('devices');
  // Redrawn on every connect and disconnect: the keyboard's place stays.
  const hadFocus = list.contains(document.activeElement);
  list.replaceChildren();
  if (!devices.some((device) => device.path === selectedPath)) {
    selectedPath = devices.length > 0 ? devices[0].path : '';
  }
  for (const device of devices) {
    const item = radioItem('device', device.path, `${device.name}${device.serial ? `, serial ${device.serial}` : ''}`,
      () => { selectedPath = device.path; });
    item.querySelector('input').checked = device.path === selectedPath;
    list.append(item);
  }
  $('no-device').hidden = devices.length > 0;
  $('device-choice').hidden = devices.length === 0;
  if (hadFocus) {
    const chosen = list.querySelector('input:checked');
    (chosen || $('connect')).focus();
  }
}

function showImage(name, summary) {
  $('file-error').hidden = summary.ok;
  $('summary').hidden = !summary.ok;
  imageLoaded = summary.ok;
  // The note asked for a file: it goes once one is chosen, good or not.
  if ($('hint').textContent === kChooseFirst) showHint('');
  if (!summary.ok) {
    $('file-error-text').textContent = summary.text;
    $('file-error-caption').textContent = `${name}: ${summary.caption}`;
    return;
  }
  $('summary-name').textContent = name;
  $('summary-format').textContent = summary.title;
  $('summary-addresses').textContent = summary.format === 'raw'
    ? 'from the start of the device\u2019s flash (a raw image has no addresses)'
    : `${hex(summary.base)}\u2013${hex(summary.last)}`;
  $('summary-length').textContent = plural(summary.length, 'byte');
  $('summary-pages').textContent = plural(summary.pages, 'page');
  $('summary-crc').textContent = hex(summary.crc32);
}

async function loadFile(file) {
  if (flasher.busy) {
    showHint('A command is running: choose the file again when it has ended.');
    return;
  }
  choosing += 1;
  downloading = null;
  for (const choice of document.querySelectorAll('#offered-list input')) choice.checked = false;
  showHint('');
  await flasher.choose(file); // told through an 'image' event
}

// The site's firmware: fetched from the site, checked against its SHA-256,
// and only then made the image.
async function chooseOffered(entry) {
  if (flasher.busy) {
    showHint('A command is running: choose the firmware again when it has ended.');
    return;
  }
  const ticket = ++choosing;
  const commandsBefore = commands;
  $('file').value = '';
  // The image chosen before is no longer the one asked for: Write must not
  // send it while this one downloads.
  flasher.forget();
  imageLoaded = false;
  $('summary').hidden = true;
  $('file-error').hidden = true;
  downloading = entry;
  showHint(`Downloading ${entry.name} ${entry.version}…`);
  const download = await fetchChecked(entry);
  if (ticket !== choosing) return;
  downloading = null;
  if (commands !== commandsBefore || flasher.busy) {
    showHint('A command ran meanwhile: choose the firmware again.');
    return;
  }
  showHint('');
  if (download.ok) {
    await flasher.choose({name: entry.fileName, arrayBuffer: async () => download.bytes.slice().buffer});
  } else {
    flasher.refuse(entry.fileName, download.caption);
  }
}

// The list of firmware.json beside the page, if the site has one; a link
// may name the firmware to take (?firmware=NAME).
async function showOffer() {
  const {firmware, error, keptFrom = null} = await readOffer(document.baseURI).catch((failure) => (
    {firmware: [], error: sentence(`The site's firmware list cannot be used: ${failure.message}`)}));
  $('offer-error').textContent = error;
  $('offer-error').hidden = error === '';
  // Offline, the list is the one kept on an earlier visit: the site may
  // offer newer firmware since.
  $('offer-kept').textContent = keptFrom === null ? ''
    : `The site cannot be reached: this is its list as kept${keptFrom ? ` on ${keptFrom.toLocaleString()}` : ''}, and it may offer newer firmware since.`;
  $('offer-kept').hidden = keptFrom === null;
  const list = $('offered-list');
  list.replaceChildren();
  for (const entry of firmware) {
    // A click (or Space, or an arrow key) chooses, also the entry already
    // ticked: a download that failed is tried again so.
    const item = radioItem('offered', entry.name, `${entry.name} ${entry.version}`, null);
    item.querySelector('input').addEventListener('click', () => chooseOffered(entry));
    list.append(item);
  }
  $('offered').hidden = firmware.length === 0;
  const wanted = new URLSearchParams(location.search).get('firmware');
  // A file of the user's own, chosen while the list came, stays the choice.
  if (wanted === null || error !== '' || choosing !== 0) return;
  const entry = firmware.find((offer) => offer.name === wanted);
  if (!entry) {
    showHint(`This site offers no firmware named “${wanted}”: choose one below, or a file of your own.`);
    return;
  }
  list.querySelector(`input[value="${CSS.escape(entry.name)}"]`).checked = true;
  await chooseOffered(entry);
}

// The buttons stay focusable while a command runs (a disabled button would
// drop the keyboard user's place); a press then does nothing.
async function runCommand(command) {
  if (flasher.busy) return;
  commands += 1;
  document.body.dataset.busy = 'true';
  for (const id of ['enter', 'write', 'connect']) $(id).setAttribute('aria-disabled', 'true');
  showHint('');
  try {
    await command();
  } catch (error) {
    showHint(sentence(error.message));
  } finally {
    for (const id of ['enter', 'write', 'connect']) $(id).removeAttribute('aria-disabled');
    delete document.body.dataset.busy;
  }
}

function wire() {
  $('connect').addEventListener('click', () => runCommand(async () => {
    try {
      await flasher.connect();
    } catch (error) {
      // The chooser closed without a choice, or the browser refused.
      if (error.name !== 'NotFoundError' && error.name !== 'AbortError') throw error;
    }
  }));
  $('enter').addEventListener('click', () => runCommand(() => flasher.enterBootloader(selectedPath)));
  $('write').addEventListener('click', () => {
    if (downloading) {
      showHint(`${downloading.name} ${downloading.version} is still downloading: write it once its summary shows.`);
      return;
    }
    if (!imageLoaded && !flasher.file) {
      showHint(kChooseFirst);
      $('file').focus();
      return;
    }
    runCommand(async () => {
      // A file that fails as it is read again: the keyboard goes where it is chosen.
      if ((await flasher.write(selectedPath))?.fileError) $('file').focus();
    });
  });
  $('file').addEventListener('change', () => {
    if ($('file').files.length > 0) loadFile($('file').files[0]);
  });
  // Choosing the same file again (rebuilt) must load it again: a browser
  // tells no change when the name in the field stays the same.
  $('file').addEventListener('click', () => { $('file').value = ''; });
  // A dialog closed without a choice: the field names the file still chosen.
  $('file').addEventListener('cancel', () => {
    if (!flasher.file || !(flasher.file instanceof File)) return;
    try {
      const transfer = new DataTransfer();
      transfer.items.add(flasher.file);
      $('file').files = transfer.files;
    } catch {
      // An older browser keeps the field empty; the summary names the file.
    }
  });

  // A file dropped anywhere on the page; the browser would open it instead.
  let depth = 0;
  document.addEventListener('dragenter', (event) => {
    event.preventDefault();
    depth += 1;
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => {
    depth = Math.max(0, depth - 1);
    if (depth === 0) document.body.classList.remove('dragging');
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    depth = 0;
    document.body.classList.remove('dragging');
    const files = event.dataTransfer ? event.dataTransfer.files : [];
    if (files.length !== 1) {
      showImage('', {ok: false, text: 'Firmware file error.', caption: 'drop one file at a time'});
      return;
    }
    // The file field names the dropped file, as if it had been chosen there.
    try {
      $('file').files = files;
    } catch {
      // An older browser keeps the field as it was; the summary names the file.
    }
    loadFile(files[0]);
  });
}

// Nothing under way and nothing chosen: a reload would lose nothing.
const idle = () => !flasher || (!flasher.busy && !flasher.file && !imageLoaded && choosing === 0);

// Offline: the service worker keeps the page and its engine. A new version
// of the site, found as the page opens, takes over at once if the page is
// still idle (a reload loses nothing), else on the next visit.
async function keepOffline() {
  if (!('serviceWorker' in navigator)) return;
  const wasKept = Boolean(navigator.serviceWorker.controller);
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (wasKept && idle()) location.reload();
  });
  let registration;
  try {
    registration = await navigator.serviceWorker.register('sw.js');
  } catch {
    return; // a browser that keeps no workers (private windows): online only
  }
  // The site's firmware kept for offline visits, once the worker runs.
  navigator.serviceWorker.ready.then((ready) => ready.active?.postMessage('keep offered'));
  const takeOverIfIdle = (worker) => {
    if (!worker || !wasKept) return;
    const whenInstalled = () => {
      if (worker.state === 'installed' && idle()) worker.postMessage('take over');
    };
    worker.addEventListener('statechange', whenInstalled);
    whenInstalled();
  };
  takeOverIfIdle(registration.waiting);
  registration.addEventListener('updatefound', () => takeOverIfIdle(registration.installing));
}

async function start() {
  keepOffline();
  if (!navigator.hid) {
    // A Chromium browser hides WebHID from pages that are not secure: say
    // that, not that the browser lacks it.
    $(window.isSecureContext ? 'no-webhid' : 'insecure').hidden = false;
    return;
  }
  $('flasher').hidden = false;
  try {
    flasher = await Flasher.create(navigator.hid, onEvent, {clock});
  } catch (error) {
    showHint(sentence(`The flasher could not start: ${error.message}`));
    return;
  }
  // Only now: a press before the engine is there would find nothing to run.
  wire();
  drawDevices();
  document.body.dataset.ready = 'true';
  // Not waited for: a slow site keeps no one from a file of their own.
  showOffer().finally(() => { document.body.dataset.offer = 'shown'; });
}

start();
