#!/usr/bin/env python3
"""Writes a small Whisper model with random weights in the ggml file format, plus a test clip.

The model has the real vocabulary size (51865, multilingual) and 80 mel bins, but a state of 64
and two layers on each side, so that it loads and runs in well under a second. Usage:

    make_model.py OUTPUT_FOLDER

writes model.bin (the model), audio.f32 (2.5 s of tones and noise at 16 kHz, little-endian
float32) and layout.txt (the byte offset of the first tensor record).
"""
import struct
import sys
from pathlib import Path

import numpy as np

N_VOCAB = 51865
N_AUDIO_CTX, N_AUDIO_STATE, N_AUDIO_HEAD, N_AUDIO_LAYER = 1500, 64, 4, 2
N_TEXT_CTX, N_TEXT_STATE, N_TEXT_HEAD, N_TEXT_LAYER = 448, 64, 4, 2
N_MELS = 80
ORDINARY_TOKENS = 50257


def mel_filters(sample_rate=16000, n_fft=400, n_mels=N_MELS):
    """Slaney-style triangular filters, area-normalised, over the 201 bins of a 400-point FFT."""
    f_sp, min_log_hz = 200.0 / 3, 1000.0
    min_log_mel, log_step = min_log_hz / f_sp, np.log(6.4) / 27.0

    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        return np.where(f >= min_log_hz, min_log_mel + np.log(np.maximum(f, 1e-10) / min_log_hz) / log_step, f / f_sp)

    def mel_to_hz(m):
        return np.where(m >= min_log_mel, min_log_hz * np.exp(log_step * (m - min_log_mel)), f_sp * m)

    fft_freqs = np.linspace(0, sample_rate / 2, n_fft // 2 + 1)
    hz = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sample_rate / 2), n_mels + 2))
    widths = np.diff(hz)
    ramps = hz[:, None] - fft_freqs[None, :]
    weights = np.zeros((n_mels, len(fft_freqs)))
    for i in range(n_mels):
        lower = -ramps[i] / widths[i]
        upper = ramps[i + 2] / widths[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (hz[2:n_mels + 2] - hz[:n_mels]))[:, None]
    return weights.astype(np.float32)


def vocabulary(rng):
    tokens = [bytes([b]) for b in range(256)]
    seen = set(tokens)
    count = 2 * ORDINARY_TOKENS
    lengths = rng.integers(2, 7, size=count)
    spaced = rng.random(count) < 0.5
    letters = rng.integers(ord("a"), ord("z") + 1, size=int(lengths.sum()), dtype=np.uint8).tobytes()
    start = 0
    for length, space in zip(lengths, spaced):
        word = (b" " if space else b"") + letters[start:start + length]
        start += length
        if word not in seen:
            seen.add(word)
            tokens.append(word)
            if len(tokens) == ORDINARY_TOKENS:
                break
    return tokens


def tensors(rng):
    out = {}

    def linear(name, n_in, n_out, bias=True, scale=1.0):
        out[name + ".weight"] = rng.normal(0, scale / np.sqrt(n_in), (n_out, n_in))
        if bias:
            out[name + ".bias"] = rng.normal(0, 0.1, n_out)

    def norm(name, n):
        out[name + ".weight"] = 1 + rng.normal(0, 0.1, n)
        out[name + ".bias"] = rng.normal(0, 0.1, n)

    def attention(name, n):
        linear(name + ".query", n, n)
        linear(name + ".key", n, n, bias=False)
        linear(name + ".value", n, n)
        linear(name + ".out", n, n)

    s = N_AUDIO_STATE
    out["encoder.conv1.weight"] = rng.normal(0, 1 / np.sqrt(N_MELS * 3), (s, N_MELS, 3))
    out["encoder.conv1.bias"] = rng.normal(0, 0.1, s)
    out["encoder.conv2.weight"] = rng.normal(0, 1 / np.sqrt(s * 3), (s, s, 3))
    out["encoder.conv2.bias"] = rng.normal(0, 0.1, s)
    out["encoder.positional_embedding"] = rng.normal(0, 0.3, (N_AUDIO_CTX, s))
    for i in range(N_AUDIO_LAYER):
        p = f"encoder.blocks.{i}"
        norm(p + ".attn_ln", s)
        attention(p + ".attn", s)
        norm(p + ".mlp_ln", s)
        linear(p + ".mlp.0", s, 4 * s)
        linear(p + ".mlp.2", 4 * s, s)
    norm("encoder.ln_post", s)

    t = N_TEXT_STATE
    out["decoder.token_embedding.weight"] = rng.normal(0, 0.25, (N_VOCAB, t))
    out["decoder.positional_embedding"] = rng.normal(0, 1.0, (N_TEXT_CTX, t))
    for i in range(N_TEXT_LAYER):
        p = f"decoder.blocks.{i}"
        norm(p + ".attn_ln", t)
        attention(p + ".attn", t)
        norm(p + ".cross_attn_ln", t)
        attention(p + ".cross_attn", t)
        norm(p + ".mlp_ln", t)
        linear(p + ".mlp.0", t, 4 * t)
        linear(p + ".mlp.2", 4 * t, t, scale=3)
    norm("decoder.ln", t)
    return out


def write_model(path, rng):
    with open(path, "wb") as f:
        f.write(struct.pack("<I", 0x67676D6C))
        f.write(struct.pack("<11i", N_VOCAB, N_AUDIO_CTX, N_AUDIO_STATE, N_AUDIO_HEAD, N_AUDIO_LAYER, N_TEXT_CTX,
                            N_TEXT_STATE, N_TEXT_HEAD, N_TEXT_LAYER, N_MELS, 1))
        filters = mel_filters()
        f.write(struct.pack("<2i", *filters.shape))
        f.write(filters.tobytes())
        tokens = vocabulary(rng)
        f.write(struct.pack("<i", len(tokens)))
        for token in tokens:
            f.write(struct.pack("<i", len(token)))
            f.write(token)
        first_tensor = f.tell()
        for name, data in tensors(rng).items():
            # As the published converter does: matrices in half precision, vectors and the
            # positional embeddings in single precision, convolution biases as [n, 1].
            if name in ("encoder.conv1.bias", "encoder.conv2.bias"):
                data = data.reshape(-1, 1)
            half = data.ndim >= 2 and "positional_embedding" not in name
            data = data.astype(np.float16 if half else np.float32)
            encoded = name.encode()
            f.write(struct.pack("<3i", data.ndim, len(encoded), 1 if half else 0))
            f.write(struct.pack(f"<{data.ndim}i", *reversed(data.shape)))
            f.write(encoded)
            f.write(data.tobytes())
    return first_tensor


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(44)
    first_tensor = write_model(folder / "model.bin", rng)
    (folder / "layout.txt").write_text(f"{first_tensor}\n")
    t = np.arange(int(2.5 * 16000)) / 16000.0
    audio = 0.3 * np.sin(2 * np.pi * 440 * t) + 0.2 * np.sin(2 * np.pi * 1200 * t) + 0.05 * rng.normal(size=t.size)
    audio.astype("<f4").tofile(folder / "audio.f32")


if __name__ == "__main__":
    main()
