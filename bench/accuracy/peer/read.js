// The peer's readings of the bench's renders: essentia.js (the essentia
// library compiled to WebAssembly) under node, installed by bench/accuracy/run
// into the corpus cache folder. It is only compared against.
//
//   node read.js BENCH_DIR SHARD SHARDS
//
// BENCH_DIR is a bench's folder in the corpus cache folder, the peer installed
// beside it. Reads BENCH_DIR/manifest.tsv and, for every SHARDS-th case from
// SHARD on whose reading is not there yet, writes BENCH_DIR/peer-readings/<id>.json:
// the key from KeyExtractor with its default profile and with its Krumhansl
// profile, and RhythmExtractor2013 (multifeature, no tempo given).
"use strict";

const fs = require("fs");
const path = require("path");

const [corpus, shardText, shardsText] = process.argv.slice(2);
const shard = Number(shardText || 0), shards = Number(shardsText || 1);
const { Essentia, EssentiaWASM } = require(path.join(corpus, "..", "peer", "node_modules", "essentia.js"));
const essentia = new Essentia(EssentiaWASM);

// The renders are mono 32-bit float WAV files at 44.1 kHz.
function readWav(file) {
  const b = fs.readFileSync(file);
  let at = 12, rate = 0, format = 0, bits = 0, channels = 1;
  while (at + 8 <= b.length) {
    const id = b.toString("ascii", at, at + 4), size = b.readUInt32LE(at + 4);
    if (id === "fmt ") {
      format = b.readUInt16LE(at + 8);
      channels = b.readUInt16LE(at + 10);
      rate = b.readUInt32LE(at + 12);
      bits = b.readUInt16LE(at + 22);
    } else if (id === "data") {
      const frames = Math.floor(Math.min(size, b.length - at - 8) / (bits / 8) / channels);
      const out = new Float32Array(frames);
      for (let i = 0; i < frames; ++i) {
        let sum = 0;
        for (let c = 0; c < channels; ++c) {
          const o = at + 8 + (i * channels + c) * (bits / 8);
          sum += format === 3 || format === 0xfffe && bits === 32 ? b.readFloatLE(o) : b.readInt16LE(o) / 32768;
        }
        out[i] = sum / channels;
      }
      return { rate, samples: out };
    }
    at += 8 + size + (size % 2);
  }
  throw new Error(`${file} has no audio data.`);
}

const lines = fs.readFileSync(path.join(corpus, "manifest.tsv"), "utf8").split("\n").slice(1).filter((l) => l.length > 0);
const outFolder = path.join(corpus, "peer-readings");
fs.mkdirSync(outFolder, { recursive: true });
lines.forEach((line, index) => {
  if (index % shards !== shard)
    return;
  const f = line.split("\t");
  const id = f[0], tonic = Number(f[4]), drums = f[6], bpm = Number(f[7]);
  const out = path.join(outFolder, `${id}.json`);
  if (fs.existsSync(out))
    return;
  const { rate, samples } = readWav(path.join(corpus, "renders", `${id}.wav`));
  const reading = {};
  const wantsKey = tonic >= 0 || drums === "alone";
  if (wantsKey) {
    for (const [name, profile] of [["key", undefined], ["krumhansl", "krumhansl"]]) {
      const signal = essentia.arrayToVector(samples);
      const k = essentia.KeyExtractor(signal, true, 4096, 4096, 12, 3500, 60, 25, 0.2, profile, rate);
      reading[name] = { key: k.key, scale: k.scale, strength: k.strength };
      signal.delete();
    }
  }
  if (bpm > 0) {
    const signal = essentia.arrayToVector(samples);
    const r = essentia.RhythmExtractor2013(signal, 208, "multifeature", 40);
    reading.rhythm = { bpm: r.bpm, confidence: r.confidence, ticks: Array.from(essentia.vectorToArray(r.ticks)) };
    signal.delete();
  }
  fs.writeFileSync(`${out}.part`, JSON.stringify(reading));
  fs.renameSync(`${out}.part`, out);
});
