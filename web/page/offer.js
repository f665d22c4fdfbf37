// SPDX-License-Identifier: MIT
// The firmware a site offers beside the page. firmware.json lists, for each
// firmware, its name, version, file and SHA-256:
//
//   {"firmware": [{"name": "sensor-board", "version": "1.4.2",
//                  "file": "firmware/sensor-board-1.4.2.hex",
//                  "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}]}
//
// A file is fetched from the page's own site only, and checked against its
// SHA-256 before the engine sees a byte of it: a damaged download, a file
// replaced on the server or a list that points elsewhere is a file error,
// never an image to write.

export const MANIFEST = 'firmware.json';

const SHA256 = /^[0-9a-f]{64}$/;

// The offered firmware, or why the list cannot be used: {firmware: [{name,
// version, url, fileName, sha256}], error, keptFrom}. A site without a list
// offers nothing and says nothing (error ''). keptFrom is null for the
// site's list as it is now; for the copy the service worker kept when the
// site cannot be reached, when it was kept (a Date, or '' unknown).
// `base`: the page's address.
export async function readOffer(base, fetchFn = fetch) {
  const listUrl = new URL(MANIFEST, base);
  let response;
  try {
    // Fresh from the site when it can be reached; the service worker answers
    // from its copy when it cannot.
    response = await fetchFn(listUrl.href, {cache: 'no-cache'});
  } catch (error) {
    return {firmware: [], error: `The site's firmware list could not be fetched (${error.message}).`};
  }
  if (response.status === 404) return {firmware: [], error: ''};
  if (!response.ok) {
    return {firmware: [], error: `The site's firmware list could not be fetched (HTTP ${response.status}).`};
  }
  let list;
  try {
    list = JSON.parse(await response.text());
  } catch (error) {
    return {firmware: [], error: `The site's firmware list (${MANIFEST}) is not JSON: ${error.message}.`};
  }
  const problem = (what) => ({firmware: [], error: `The site's firmware list (${MANIFEST}) cannot be used: ${what}.`});
  if (!list || !Array.isArray(list.firmware)) return problem('it has no "firmware" list');
  const firmware = [];
  for (const [index, entry] of list.firmware.entries()) {
    const where = `entry ${index + 1}`;
    if (!entry || typeof entry !== 'object') return problem(`${where} is not an object`);
    for (const field of ['name', 'version', 'file', 'sha256']) {
      if (typeof entry[field] !== 'string' || entry[field].trim() === '') {
        return problem(`${where} has no "${field}"`);
      }
    }
    if (firmware.some((other) => other.name === entry.name)) return problem(`the name "${entry.name}" is given twice`);
    const sha256 = entry.sha256.toLowerCase();
    if (!SHA256.test(sha256)) return problem(`the SHA-256 of "${entry.name}" is not 64 hexadecimal digits`);
    let url;
    try {
      url = new URL(entry.file, listUrl);
    } catch {
      return problem(`the file of "${entry.name}" is no address`);
    }
    // Only this site's own files: a list that names another site's file
    // would have the page write what that site serves.
    if (url.origin !== new URL(base).origin) {
      return problem(`the file of "${entry.name}" is on another site (${url.origin})`);
    }
    let fileName;
    try {
      fileName = decodeURIComponent(url.pathname.split('/').pop() || '');
    } catch {
      return problem(`the file of "${entry.name}" has a name that is not valid URL encoding`);
    }
    if (fileName === '') return problem(`the file of "${entry.name}" names a folder`);
    firmware.push({name: entry.name, version: entry.version, url: url.href, fileName, sha256});
  }
  let keptFrom = null;
  if (response.headers.get('X-Corvale-Kept') !== null) {
    const kept = new Date(response.headers.get('X-Corvale-Kept-At') || '');
    keptFrom = Number.isNaN(kept.getTime()) ? '' : kept;
  }
  return {firmware, error: '', keptFrom};
}

const hexOf = (buffer) => [...new Uint8Array(buffer)].map((byte) => byte.toString(16).padStart(2, '0')).join('');

// Downloads one offered firmware and checks it: {ok: true, bytes} or {ok:
// false, caption} saying why it is no image to write.
export async function fetchChecked(entry, fetchFn = fetch) {
  let response;
  try {
    response = await fetchFn(entry.url, {cache: 'no-cache'});
  } catch (error) {
    return {ok: false, caption: `it could not be downloaded (${error.message})`};
  }
  if (!response.ok) return {ok: false, caption: `it could not be downloaded (HTTP ${response.status})`};
  // Redirected elsewhere, it would come from a site the list does not vouch for.
  if (response.url && new URL(response.url).origin !== new URL(entry.url).origin) {
    return {ok: false, caption: `it is served from another site (${new URL(response.url).origin})`};
  }
  let bytes;
  try {
    bytes = new Uint8Array(await response.arrayBuffer());
  } catch (error) {
    return {ok: false, caption: `its download was cut short (${error.message})`};
  }
  const digest = hexOf(await crypto.subtle.digest('SHA-256', bytes));
  if (digest !== entry.sha256) {
    return {ok: false, caption: 'it does not match the SHA-256 the site gives for it: the download is damaged or not the file offered'};
  }
  return {ok: true, bytes};
}
