#!/usr/bin/env python3
"""A plain numpy forward pass of a FastConformer transducer GGUF file, to check the C++ runtime.

Written from the published model description, independently of the C++ code: its own GGUF
reader, float64 throughout, numpy's FFT, NeMo's rel_shift done the way NeMo does it (pad, reshape,
drop), convolutions as shifted slices. Usage:

    reference.py MODEL.gguf AUDIO.f32 OUTDIR

writes, as little-endian float32: mel.f32 (frames x mel), subsampled.f32 and encoder.f32
(encoder frames x width), joint.f32 (the logits of every encoder frame against the start state
of the prediction network), all in floats; then encoder-rounded.f32 and tokens.txt / frames.txt /
text.txt of a greedy decoding with the inputs of the Q8_0 products rounded as the runtime does.
"""
import struct
import sys
from pathlib import Path

import numpy as np


def read_gguf(path):
    data = Path(path).read_bytes()
    pos = 0

    def take(fmt):
        nonlocal pos
        values = struct.unpack_from("<" + fmt, data, pos)
        pos += struct.calcsize("<" + fmt)
        return values

    def string():
        (n,) = take("Q")
        nonlocal pos
        text = data[pos:pos + n].decode("utf-8")
        pos += n
        return text

    scalar = {0: "B", 1: "b", 2: "H", 3: "h", 4: "I", 5: "i", 6: "f", 7: "?", 10: "Q", 11: "q", 12: "d"}

    def value(kind):
        if kind == 8:
            return string()
        if kind == 9:
            element, count = take("IQ")
            return [value(element) for _ in range(count)]
        return take(scalar[kind])[0]

    assert data[:4] == b"GGUF"
    pos = 4
    version, n_tensors, n_kv = take("IQQ")
    assert version == 3
    meta = {}
    for _ in range(n_kv):
        key = string()
        (kind,) = take("I")
        meta[key] = value(kind)
    infos = []
    for _ in range(n_tensors):
        name = string()
        (n_dims,) = take("I")
        dims = take(f"{n_dims}Q")
        kind, offset = take("IQ")
        infos.append((name, dims, kind, offset))
    start = (pos + 31) // 32 * 32
    tensors = {}
    for name, dims, kind, offset in infos:
        count = int(np.prod(dims))
        at = start + offset
        shape = tuple(reversed(dims))
        if kind == 0:
            array = np.frombuffer(data, "<f4", count, at)
        elif kind == 1:
            array = np.frombuffer(data, "<f2", count, at).astype(np.float32)
        else:
            blocks = np.frombuffer(data, np.uint8, count // 32 * 34, at).reshape(-1, 34)
            scales = blocks[:, :2].copy().view("<f2").astype(np.float64)
            values = blocks[:, 2:].copy().view(np.int8).astype(np.float64)
            array = values * scales
        tensors[name] = np.asarray(array, dtype=np.float64).reshape(shape)
    return meta, tensors


# When set, every product with a Q8_0 weight first rounds its input the way the runtime feeds its
# int8 products (per 32-value block, scale = largest magnitude / 127, in float32), so decisions
# on near ties of a random model come out the same; the float pass checks the arithmetic.
QUANTISE_INPUTS = False


def rounded(x):
    if not QUANTISE_INPUTS:
        return x
    shape = x.shape
    blocks = np.asarray(x, dtype=np.float32).reshape(-1, 32)
    scale = (np.abs(blocks).max(axis=1) / np.float32(127)).astype(np.float32)
    inverse = np.where(scale > 0, np.float32(1) / np.where(scale > 0, scale, 1), 0).astype(np.float32)
    q = np.clip(np.rint((blocks * inverse[:, None]).astype(np.float32)), -127, 127)
    return (q.astype(np.float64) * scale[:, None].astype(np.float64)).reshape(shape)


def lin(x, weight):
    """x @ weight.T for a Q8_0 weight."""
    return rounded(x) @ weight.T


def log_mel(x, meta, fb):
    sr = meta["asr.preprocessor.sample_rate"]
    hop = int(round(meta["asr.preprocessor.window_stride"] * sr))
    win = int(round(meta["asr.preprocessor.window_size"] * sr))
    n_fft = meta["asr.preprocessor.n_fft"]
    preemph = meta.get("asr.preprocessor.preemph", 0.97)
    n = len(x)
    frames = n // hop
    if frames == 0:
        return np.zeros((0, fb.shape[0]))
    x = x.astype(np.float64)
    if preemph:
        x = np.concatenate([x[:1], x[1:] - preemph * x[:-1]])
    padded = np.concatenate([np.zeros(n_fft // 2), x, np.zeros(n_fft // 2)])
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(win) / (win - 1))
    full = np.zeros(n_fft)
    left = (n_fft - win) // 2
    full[left:left + win] = window
    out = np.zeros((frames, fb.shape[0]))
    for t in range(frames):
        frame = padded[t * hop:t * hop + n_fft]
        if len(frame) < n_fft:
            frame = np.concatenate([frame, np.zeros(n_fft - len(frame))])
        spectrum = np.fft.rfft(frame * full)
        power = spectrum.real ** 2 + spectrum.imag ** 2
        out[t] = np.log(fb @ power + 2.0 ** -24)
    if meta.get("asr.preprocessor.normalize", "per_feature") == "per_feature":
        mean = out.mean(axis=0)
        std = np.sqrt(((out - mean) ** 2).sum(axis=0) / (frames - 1)) if frames > 1 else np.zeros(out.shape[1])
        out = (out - mean) / (std + 1e-5)
    return out


def conv2d_stride2(x, weight, bias, causal, groups):
    """x: (C_in, T, F); weight (C_out, C_in/groups, 3, 3); stride 2."""
    before, after = (2, 1) if causal else (1, 1)
    xp = np.pad(x, ((0, 0), (before, after), (before, after)))
    t_out = (xp.shape[1] - 3) // 2 + 1
    f_out = (xp.shape[2] - 3) // 2 + 1
    out = np.zeros((weight.shape[0], t_out, f_out)) + bias[:, None, None]
    for kt in range(3):
        for kf in range(3):
            patch = xp[:, kt:kt + 2 * t_out:2, kf:kf + 2 * f_out:2]
            if groups == 1:
                out += np.einsum("oi,itf->otf", weight[:, :, kt, kf], patch)
            else:
                out += weight[:, 0, kt, kf][:, None, None] * patch
    return out


def subsample(mel, meta, w):
    causal = meta["asr.encoder.conv_context"] == "causal"
    p = "encoder.pre_encode."
    x = mel[None, :, :]
    x = np.maximum(conv2d_stride2(x, w[p + "conv.0.weight"], w[p + "conv.0.bias"], causal, 1), 0)
    for dw, pw in ((2, 3), (5, 6)):
        x = conv2d_stride2(x, w[p + f"conv.{dw}.weight"], w[p + f"conv.{dw}.bias"], causal, x.shape[0])
        x = np.einsum("oi,itf->otf", w[p + f"conv.{pw}.weight"][:, :, 0, 0], x) + w[p + f"conv.{pw}.bias"][:, None, None]
        x = np.maximum(x, 0)
    c, t, f = x.shape
    flat = x.transpose(1, 0, 2).reshape(t, c * f)
    out = lin(flat, w[p + "out.weight"]) + w[p + "out.bias"]
    if meta["asr.encoder.xscaling"]:
        out *= np.sqrt(meta["asr.encoder.d_model"])
    return out


def layer_norm(x, weight, bias):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * weight + bias


def sigmoid(x):
    return 1 / (1 + np.exp(-x))


def swish(x):
    return x * sigmoid(x)


def rel_shift(x):
    """NeMo's: x (H, T, 2T-1) -> pad a zero column in front, view as (2T, T), drop a row, keep T columns."""
    h, t, p = x.shape
    x = np.pad(x, ((0, 0), (0, 0), (1, 0)))
    x = x.reshape(h, p + 1, t)[:, 1:].reshape(h, t, p)
    return x[:, :, :t]


def attention(z, w, e, meta, pe_table, mask):
    d = meta["asr.encoder.d_model"]
    heads = meta["asr.encoder.n_heads"]
    dk = d // heads
    t = z.shape[0]
    max_len = meta["asr.encoder.pos_emb_max_len"]
    if t <= max_len:
        pos = pe_table[max_len - t:max_len + t - 1]  # positions t-1 ... -(t-1)
    else:  # past the table: the same sinusoids, computed
        positions = np.arange(t - 1, -t, -1, dtype=np.float64)[:, None]
        div = np.exp(np.arange(0, d, 2, dtype=np.float64) * -(np.log(10000.0) / d))
        pos = np.zeros((2 * t - 1, d))
        pos[:, 0::2] = np.sin(positions * div)
        pos[:, 1::2] = np.cos(positions * div)
    q = lin(z, w[e + "self_attn.linear_q.weight"]).reshape(t, heads, dk).transpose(1, 0, 2)
    k = lin(z, w[e + "self_attn.linear_k.weight"]).reshape(t, heads, dk).transpose(1, 0, 2)
    v = lin(z, w[e + "self_attn.linear_v.weight"]).reshape(t, heads, dk).transpose(1, 0, 2)
    p = lin(pos, w[e + "self_attn.linear_pos.weight"]).reshape(-1, heads, dk).transpose(1, 0, 2)
    u = w[e + "self_attn.pos_bias_u"][:, None, :]
    vb = w[e + "self_attn.pos_bias_v"][:, None, :]
    ac = (q + u) @ k.transpose(0, 2, 1)
    bd = rel_shift((q + vb) @ p.transpose(0, 2, 1))
    scores = (ac + bd) / np.sqrt(dk)
    scores = np.where(mask[None], scores, -10000.0)
    scores = scores - scores.max(axis=-1, keepdims=True)
    probs = np.exp(scores)
    probs /= probs.sum(axis=-1, keepdims=True)
    probs = np.where(mask[None], probs, 0.0)
    out = (probs @ v).transpose(1, 0, 2).reshape(t, d)
    return lin(out, w[e + "self_attn.linear_out.weight"])


def attention_mask(t, meta):
    left = meta.get("asr.encoder.offline_left_ctx", -1)
    right = meta.get("asr.encoder.offline_right_ctx", -1)
    i = np.arange(t)[:, None]
    j = np.arange(t)[None, :]
    if meta.get("asr.encoder.att_context_style") == "chunked_limited" and left >= 0 and right >= 0:
        size = right + 1
        diff = i // size - j // size
        return (diff >= 0) & (diff <= left // size)
    mask = np.ones((t, t), dtype=bool)
    if left >= 0:
        mask &= j >= i - left
    if right >= 0:
        mask &= j <= i + right
    return mask


def conv_module(z, w, e, meta):
    d = meta["asr.encoder.d_model"]
    k = meta["asr.encoder.conv_kernel_size"]
    causal = meta["asr.encoder.conv_context"] == "causal"
    a = lin(z, w[e + "conv.pointwise_conv1.weight"])
    g = a[:, :d] * sigmoid(a[:, d:])
    left, right = (k - 1, 0) if causal else ((k - 1) // 2, (k - 1) // 2)
    gp = np.pad(g, ((left, right), (0, 0)))
    dw = w[e + "conv.depthwise_conv.weight"][:, 0, :]  # (d, k)
    t = z.shape[0]
    y = np.zeros((t, d))
    for kk in range(k):
        y += gp[kk:kk + t] * dw[:, kk]
    if meta["asr.encoder.conv_norm"] == "batch_norm":
        y = (y - w[e + "conv.batch_norm.running_mean"]) / np.sqrt(w[e + "conv.batch_norm.running_var"] + 1e-5)
        y = y * w[e + "conv.batch_norm.weight"] + w[e + "conv.batch_norm.bias"]
    else:
        y = layer_norm(y, w[e + "conv.batch_norm.weight"], w[e + "conv.batch_norm.bias"])
    return lin(swish(y), w[e + "conv.pointwise_conv2.weight"])


def feed_forward(z, w, name):
    return lin(swish(lin(z, w[name + ".linear1.weight"])), w[name + ".linear2.weight"])


def encoder(x, meta, w):
    mask = attention_mask(x.shape[0], meta)
    pe = w["encoder.pos_enc.pe"]
    for layer in range(meta["asr.encoder.n_layers"]):
        e = f"encoder.layers.{layer}."
        norm = lambda name, v: layer_norm(v, w[e + name + ".weight"], w[e + name + ".bias"])
        x = x + 0.5 * feed_forward(norm("norm_feed_forward1", x), w, e + "feed_forward1")
        x = x + attention(norm("norm_self_att", x), w, e, meta, pe, mask)
        x = x + conv_module(norm("norm_conv", x), w, e, meta)
        x = x + 0.5 * feed_forward(norm("norm_feed_forward2", x), w, e + "feed_forward2")
        x = norm("norm_out", x)
    return x


class Predictor:
    def __init__(self, meta, w):
        self.w = w
        self.layers = meta["asr.rnnt.pred_num_layers"]
        self.hidden = meta["asr.rnnt.pred_hidden"]
        self.blank = meta["asr.rnnt.blank_id"]

    def start(self):
        zero = np.zeros(self.hidden)
        return [(zero, zero) for _ in range(self.layers)]

    def step(self, token, state):
        x = np.zeros(self.hidden) if token == self.blank else self.w["decoder.prediction.embed.weight"][token]
        new = []
        p = "decoder.prediction.dec_rnn.lstm."
        for layer, (h, c) in enumerate(state):
            a = (lin(x, self.w[p + f"ih_l{layer}.weight"]) + self.w[p + f"ih_l{layer}.bias"] +
                 lin(h, self.w[p + f"hh_l{layer}.weight"]) + self.w[p + f"hh_l{layer}.bias"])
            n = self.hidden
            i, f, g, o = sigmoid(a[:n]), sigmoid(a[n:2 * n]), np.tanh(a[2 * n:3 * n]), sigmoid(a[3 * n:])
            c = f * c + i * g
            h = o * np.tanh(c)
            new.append((h, c))
            x = h
        return x, new


def joint(f, g, w):
    z = np.maximum(f + g, 0)
    return lin(z, w["joint.joint_net.2.weight"]) + w["joint.joint_net.2.bias"]


def greedy_tdt(enc, meta, w):
    pred = Predictor(meta, w)
    blank = meta["asr.rnnt.blank_id"]
    vocab = meta["asr.rnnt.vocab_size"]
    durations = meta["asr.tdt.durations"]
    cap = meta.get("asr.rnnt.max_symbols_per_step", 10)
    f_all = lin(enc, w["joint.enc.weight"]) + w["joint.enc.bias"]
    out, state = pred.step(blank, pred.start())
    g = lin(out, w["joint.pred.weight"]) + w["joint.pred.bias"]
    tokens, frames = [], []
    t, count, count_frame = 0, 0, -1
    while t < len(enc):
        logits = joint(f_all[t], g, w)
        k = int(np.argmax(logits[:vocab]))
        d = durations[int(np.argmax(logits[vocab:]))]
        if k == blank and d == 0:
            d = 1
        tk = t
        t += d
        if k == blank:
            continue
        tokens.append(k)
        frames.append(tk)
        out, state = pred.step(k, state)
        g = lin(out, w["joint.pred.weight"]) + w["joint.pred.bias"]
        if count_frame != tk:
            count_frame, count = tk, 0
        count += 1
        if count >= cap and t == tk:
            t += 1
    return tokens, frames, f_all, g


def detokenize(tokens, vocab):
    text = ""
    for token in tokens:
        piece = vocab[token]
        if len(piece) == 6 and piece.startswith("<0x") and piece.endswith(">"):
            text += chr(int(piece[3:5], 16))
        elif piece.startswith("<") and piece.endswith(">"):
            continue
        else:
            text += piece.replace("\u2581", " ")
    return text[1:] if text.startswith(" ") else text


def main():
    global QUANTISE_INPUTS
    model, audio, out = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    out.mkdir(parents=True, exist_ok=True)
    meta, w = read_gguf(model)
    x = np.fromfile(audio, dtype="<f4")
    mel = log_mel(x, meta, w["preprocessor.fb"])
    mel.astype("<f4").tofile(out / "mel.f32")
    # The float pass: every stage from the reference's own input.
    sub = subsample(mel, meta, w)
    sub.astype("<f4").tofile(out / "subsampled.f32")
    enc = encoder(sub, meta, w)
    enc.astype("<f4").tofile(out / "encoder.f32")
    pred = Predictor(meta, w)
    start, _ = pred.step(meta["asr.rnnt.blank_id"], pred.start())
    f_all = lin(enc, w["joint.enc.weight"]) + w["joint.enc.bias"]
    g0 = lin(start, w["joint.pred.weight"]) + w["joint.pred.bias"]
    np.stack([joint(f, g0, w) for f in f_all]).astype("<f4").tofile(out / "joint.f32")
    # The rounded pass: decisions (tokens, frames, text) as the int8 products make them.
    QUANTISE_INPUTS = True
    enc_q = encoder(subsample(mel, meta, w), meta, w)
    enc_q.astype("<f4").tofile(out / "encoder-rounded.f32")
    tokens, frames, _, _ = greedy_tdt(enc_q, meta, w)
    (out / "tokens.txt").write_text(" ".join(map(str, tokens)))
    (out / "frames.txt").write_text(" ".join(map(str, frames)))
    (out / "text.txt").write_text(detokenize(tokens, meta["asr.tokenizer.vocab"]), encoding="utf-8")


if __name__ == "__main__":
    main()
