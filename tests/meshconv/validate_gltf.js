// node validate_gltf.js VALIDATOR_DIR FILE...: runs the Khronos glTF
// validator (installed in VALIDATOR_DIR/node_modules) on each .glb FILE and
// prints its counts and every message that is an error or a warning. Exits
// with 1 when any file has an error or a warning.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require(path.join(process.argv[2], 'node_modules', 'gltf-validator'));

async function main() {
  let faults = 0;
  for (const file of process.argv.slice(3)) {
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
      maxIssues: 0,
      externalResourceFunction: () => Promise.reject(new Error('no external resources')),
    });
    const issues = report.issues;
    console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ` +
                `${issues.numInfos} infos, ${issues.numHints} hints`);
    for (const m of issues.messages) {
      const kind = ['error', 'warning', 'info', 'hint'][m.severity];
      if (m.severity <= 1 || process.env.VALIDATE_ALL) console.log(`  ${kind} ${m.code} ${m.pointer || ''}: ${m.message}`);
    }
    faults += issues.numErrors + issues.numWarnings;
  }
  process.exit(faults > 0 ? 1 : 0);
}

main().catch((e) => { console.error(e); process.exit(2); });
