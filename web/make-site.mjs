// SPDX-License-Identifier: MIT
// A vendor's update site: the built page with firmware of the vendor's own,
// listed in firmware.json with the SHA-256 of each file, which the page
// checks before it writes a byte.
//
//   node web/make-site.mjs BUILT_SITE OUT NAME VERSION FILE [NAME VERSION FILE]...
//
// OUT must not exist yet: a site is made whole, never mixed with an old one.
import {createHash} from 'node:crypto';
import {cpSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync} from 'node:fs';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

// Names and versions go into links (?firmware=NAME) and file names.
const WORD = /^[A-Za-z0-9][A-Za-z0-9._+-]*$/;

export function makeSite(built, out, firmware) {
  if (!existsSync(path.join(built, 'index.html'))) throw new Error(`${built}: no built page there`);
  if (existsSync(out)) throw new Error(`${out}: already there (a site is made into a new folder)`);
  if (firmware.length === 0) throw new Error('no firmware given (NAME VERSION FILE)');
  const list = [];
  for (const {name, version, file} of firmware) {
    if (!WORD.test(name)) throw new Error(`firmware name "${name}": letters, digits and . _ + - only`);
    if (!WORD.test(version)) throw new Error(`version "${version}" of ${name}: letters, digits and . _ + - only`);
    if (list.some((entry) => entry.name === name)) throw new Error(`firmware name "${name}" given twice`);
    const bytes = readFileSync(file); // a file that cannot be read stops it here
    if (bytes.length === 0) throw new Error(`${file}: the file is empty`);
    const stored = `firmware/${name}-${version}${path.extname(file)}`;
    // "a-1" 2 and "a" 1-2 would share a file, and one of them fail its check.
    if (list.some((entry) => entry.file === stored)) throw new Error(`${name} ${version}: its file ${stored} is another's`);
    list.push({name, version, file: stored, sha256: createHash('sha256').update(bytes).digest('hex'), bytes});
  }
  const partial = `${out}.partial`;
  rmSync(partial, {recursive: true, force: true});
  // The package.json beside the scripts is for Node, not for browsers.
  cpSync(built, partial, {recursive: true, filter: (source) => path.relative(built, source) !== 'package.json'});
  mkdirSync(path.join(partial, 'firmware'), {recursive: true});
  for (const entry of list) writeFileSync(path.join(partial, entry.file), entry.bytes);
  const manifest = {firmware: list.map(({name, version, file, sha256}) => ({name, version, file, sha256}))};
  writeFileSync(path.join(partial, 'firmware.json'), `${JSON.stringify(manifest, null, 2)}\n`);
  renameSync(partial, out);
  return manifest;
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  const [built, out, ...rest] = process.argv.slice(2);
  try {
    if (!built || !out || rest.length % 3 !== 0) {
      throw new Error('usage: make-site.mjs BUILT_SITE OUT NAME VERSION FILE [NAME VERSION FILE]...');
    }
    const firmware = [];
    for (let i = 0; i < rest.length; i += 3) firmware.push({name: rest[i], version: rest[i + 1], file: rest[i + 2]});
    const manifest = makeSite(built, out, firmware);
    for (const entry of manifest.firmware) console.log(`${entry.name} ${entry.version}: ${entry.file} ${entry.sha256}`);
  } catch (error) {
    console.error(`make-site: ${error.message}`);
    process.exit(1);
  }
}
