#!/usr/bin/env python3
"""A plain numpy forward pass of a ggml-format Whisper model, to check the C++ runtime against.

Written from the published model description, independently of the C++ code: float64 throughout,
numpy's FFT, the whole token sequence recomputed at every decoding step (no caches). Usage:

    reference.py FOLDER STEPS

reads FOLDER/model.bin and FOLDER/audio.f32 and writes, as little-endian float32:
mel.f32 (the first 30 s window, [80][3000]), encoder.f32 ([1500][state]) and logits.f32 (the
logits of every position of the fixed tokens in tokens.txt), plus greedy.txt (the tokens a greedy
decoding of STEPS tokens at most picks after start/en/transcribe/no-timestamps).
"""
import struct
import sys
from pathlib import Path

import numpy as np

SAMPLE_RATE, N_FFT, HOP, WINDOW_FRAMES = 16000, 400, 160, 3000
FIXED_TOKENS = [50258, 50259, 50359, 50363, 220, 1000, 5000, 40000]


def read_model(path):
    data = Path(path).read_bytes()
    pos = 0

    def ints(n):
        nonlocal pos
        values = struct.unpack_from(f"<{n}i", data, pos)
        pos += 4 * n
        return values

    (magic,) = struct.unpack_from("<I", data, 0)
    pos = 4
    assert magic == 0x67676D6C
    keys = ["n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer", "n_text_ctx", "n_text_state",
            "n_text_head", "n_text_layer", "n_mels", "ftype"]
    hp = dict(zip(keys, ints(11)))
    rows, cols = ints(2)
    filters = np.frombuffer(data, "<f4", rows * cols, pos).reshape(rows, cols).astype(np.float64)
    pos += 4 * rows * cols
    (count,) = ints(1)
    vocab = []
    for _ in range(count):
        (n,) = ints(1)
        vocab.append(data[pos:pos + n])
        pos += n
    weights = {}
    while pos < len(data):
        n_dims, name_len, ttype = ints(3)
        shape = tuple(reversed(ints(n_dims)))
        name = data[pos:pos + name_len].decode()
        pos += name_len
        dtype = {0: "<f4", 1: "<f2"}[ttype]
        size = int(np.prod(shape))
        weights[name] = np.frombuffer(data, dtype, size, pos).reshape(shape).astype(np.float64)
        pos += size * np.dtype(dtype).itemsize
    for name in ("encoder.conv1.bias", "encoder.conv2.bias"):
        weights[name] = weights[name].reshape(-1)
    return hp, filters, vocab, weights


def log_mel(audio, filters):
    audio = np.concatenate([audio.astype(np.float64), np.zeros(SAMPLE_RATE * 30)])
    padded = np.pad(audio, N_FFT // 2, mode="reflect")
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)
    frames = np.lib.stride_tricks.sliding_window_view(padded, N_FFT)[::HOP]
    power = np.abs(np.fft.rfft(frames * window, axis=1)) ** 2
    mel = filters @ power[:-1].T
    log_spec = np.log10(np.maximum(mel, 1e-10))
    log_spec = np.maximum(log_spec, log_spec.max() - 8.0)
    return (log_spec + 4.0) / 4.0


def erf(x):
    # Abramowitz and Stegun 7.1.26: absolute error below 1.5e-7.
    sign = np.sign(x)
    x = np.abs(x)
    t = 1 / (1 + 0.3275911 * x)
    poly = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))))
    return sign * (1 - poly * np.exp(-x * x))


def gelu(x):
    return 0.5 * x * (1 + erf(x / np.sqrt(2)))


def layer_norm(x, w, prefix):
    mean = x.mean(-1, keepdims=True)
    var = ((x - mean) ** 2).mean(-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w[prefix + ".weight"] + w[prefix + ".bias"]


def linear(x, w, prefix):
    y = x @ w[prefix + ".weight"].T
    if prefix + ".bias" in w:
        y = y + w[prefix + ".bias"]
    return y


def attention(x, source, w, prefix, heads, causal):
    q, k, v = linear(x, w, prefix + ".query"), linear(source, w, prefix + ".key"), linear(source, w, prefix + ".value")
    d = q.shape[1] // heads
    out = np.zeros_like(q)
    for h in range(heads):
        cols = slice(h * d, (h + 1) * d)
        scores = q[:, cols] @ k[:, cols].T / np.sqrt(d)
        if causal:
            scores = scores + np.triu(np.full(scores.shape, -np.inf), 1)
        scores = np.exp(scores - scores.max(1, keepdims=True))
        scores /= scores.sum(1, keepdims=True)
        out[:, cols] = scores @ v[:, cols]
    return linear(out, w, prefix + ".out")


def conv1d(x, weight, bias, stride):
    """x: [channels][frames]; kernel 3, padding 1."""
    padded = np.pad(x, ((0, 0), (1, 1)))
    frames = (x.shape[1] + 2 - 3) // stride + 1
    out = sum(weight[:, :, k] @ padded[:, k:k + stride * (frames - 1) + 1:stride] for k in range(3))
    return out + bias[:, None]


def encode(mel, hp, w):
    x = gelu(conv1d(mel, w["encoder.conv1.weight"], w["encoder.conv1.bias"], 1))
    x = gelu(conv1d(x, w["encoder.conv2.weight"], w["encoder.conv2.bias"], 2))
    x = x.T + w["encoder.positional_embedding"]
    for i in range(hp["n_audio_layer"]):
        p = f"encoder.blocks.{i}"
        x = x + attention(layer_norm(x, w, p + ".attn_ln"), layer_norm(x, w, p + ".attn_ln"), w, p + ".attn",
                          hp["n_audio_head"], False)
        x = x + linear(gelu(linear(layer_norm(x, w, p + ".mlp_ln"), w, p + ".mlp.0")), w, p + ".mlp.2")
    return layer_norm(x, w, "encoder.ln_post")


def decode(tokens, features, hp, w):
    x = w["decoder.token_embedding.weight"][tokens] + w["decoder.positional_embedding"][:len(tokens)]
    for i in range(hp["n_text_layer"]):
        p = f"decoder.blocks.{i}"
        h = layer_norm(x, w, p + ".attn_ln")
        x = x + attention(h, h, w, p + ".attn", hp["n_text_head"], True)
        x = x + attention(layer_norm(x, w, p + ".cross_attn_ln"), features, w, p + ".cross_attn", hp["n_text_head"], False)
        x = x + linear(gelu(linear(layer_norm(x, w, p + ".mlp_ln"), w, p + ".mlp.0")), w, p + ".mlp.2")
    return layer_norm(x, w, "decoder.ln") @ w["decoder.token_embedding.weight"].T


def main():
    folder, steps = Path(sys.argv[1]), int(sys.argv[2])
    hp, filters, vocab, w = read_model(folder / "model.bin")
    audio = np.fromfile(folder / "audio.f32", "<f4")
    mel = log_mel(audio, filters)[:, :WINDOW_FRAMES]
    features = encode(mel, hp, w)
    logits = decode(np.array(FIXED_TOKENS), features, hp, w)
    mel.astype("<f4").tofile(folder / "mel.f32")
    features.astype("<f4").tofile(folder / "encoder.f32")
    logits.astype("<f4").tofile(folder / "logits.f32")
    (folder / "tokens.txt").write_text(" ".join(map(str, FIXED_TOKENS)) + "\n")

    # Greedy decoding: only text tokens and the end of text (50257) may be picked.
    eot, sot = 50257, 50258
    tokens = [sot, 50259, 50359, 50363]
    picked = []
    for _ in range(steps):
        row = decode(np.array(tokens), features, hp, w)[-1]
        row[sot:] = -np.inf
        token = int(np.argmax(row))
        if token == eot:
            break
        picked.append(token)
        tokens.append(token)
    (folder / "greedy.txt").write_text(" ".join(map(str, picked)) + "\n")


if __name__ == "__main__":
    main()
