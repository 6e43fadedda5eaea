#!/usr/bin/env python3
"""A plain numpy forward pass of a Nemotron streaming model (GGUF, asr.* keys), to check the C++
streaming runtime against.

Written from the published model description, independently of the C++ code: its own GGUF reader,
float64 throughout, numpy's FFT, attention as an explicit masked score matrix over absolute
positions (no caches), and the decoder rerun from scratch. Usage:

    nemotron_reference.py FOLDER

reads FOLDER/model.gguf and FOLDER/audio.f32 (16 kHz mono float32) and writes, as little-endian
float32: mel.f32 ([frames][features]), subsampled.f32 ([encoder frames][d_model], the whole clip at
once) and, for every trained right context R in 13, 6, 1, 0: encoder-R.f32 (the whole clip under
the chunk-limited mask [70, R]), stream-R.f32 (the same computed chunk by chunk, with caches;
checked here against encoder-R), tokens-R.txt (greedy RNN-T token ids, one per line) and
text-R.txt (their text) and clear-R.txt (how many of those tokens were decided before the first close
call between the two best logits, where 8-bit arithmetic may choose the other). The stream is fed the way a live recogniser feeds it: the first chunk is
1 + 8R mel frames, every later one the previous 9 mel frames and 8(R+1) new ones, dropping the
first 2 subsampled frames; the last chunk takes whatever remains.
"""
import struct
import sys
from pathlib import Path

import numpy as np

LEFT = 70
RIGHT_CONTEXTS = (13, 6, 1, 0)
PRE_CACHE = 9
DROP = 2
MASK_VALUE = -10000.0
# A decision closer than this share of the largest logit may go either way in 8-bit arithmetic.
CLOSE_CALL = 0.01


# ---- GGUF ------------------------------------------------------------------------------------

def read_gguf(path):
    data = Path(path).read_bytes()
    pos = 0

    def take(fmt):
        nonlocal pos
        values = struct.unpack_from("<" + fmt, data, pos)
        pos += struct.calcsize("<" + fmt)
        return values[0] if len(values) == 1 else values

    def string():
        nonlocal pos
        n = take("Q")
        text = data[pos:pos + n].decode()
        pos += n
        return text

    scalar = {0: "B", 1: "b", 2: "H", 3: "h", 4: "I", 5: "i", 6: "f", 7: "?", 10: "Q", 11: "q", 12: "d"}

    def value(kind):
        if kind == 8:
            return string()
        if kind == 9:
            inner = take("I")
            count = take("Q")
            return [value(inner) for _ in range(count)]
        return take(scalar[kind])

    assert data[:4] == b"GGUF" and struct.unpack_from("<I", data, 4)[0] == 3
    pos = 8
    n_tensors, n_kv = take("Q"), take("Q")
    meta = {}
    for _ in range(n_kv):
        key = string()
        meta[key] = value(take("I"))
    infos = []
    for _ in range(n_tensors):
        name = string()
        dims = [take("Q") for _ in range(take("I"))]
        infos.append((name, dims, take("I"), take("Q")))
    alignment = meta.get("general.alignment", 32)
    start = (pos + alignment - 1) // alignment * alignment
    tensors = {}
    for name, dims, kind, offset in infos:
        count = int(np.prod(dims))
        at = start + offset
        if kind == 0:
            flat = np.frombuffer(data, "<f4", count, at).astype(np.float64)
        elif kind == 1:
            flat = np.frombuffer(data, "<f2", count, at).astype(np.float64)
        elif kind == 8:
            blocks = np.frombuffer(data, np.uint8, count // 32 * 34, at).reshape(-1, 34)
            scale = blocks[:, :2].copy().view("<f2").astype(np.float64)
            flat = (blocks[:, 2:].view(np.int8).astype(np.float64) * scale).reshape(-1)
        else:
            raise ValueError(f"tensor type {kind}")
        tensors[name] = flat.reshape(tuple(reversed(dims)))
    return meta, tensors


# ---- front end -------------------------------------------------------------------------------

def log_mel(meta, tensors, samples):
    rate = meta["asr.preprocessor.sample_rate"]
    window = int(round(meta["asr.preprocessor.window_size"] * rate))
    hop = int(round(meta["asr.preprocessor.window_stride"] * rate))
    n_fft = meta["asr.preprocessor.n_fft"]
    x = samples.astype(np.float64)
    frames = len(x) // hop
    if frames == 0:
        return np.zeros((0, meta["asr.preprocessor.features"]))
    alpha = meta.get("asr.preprocessor.preemph", 0.97)
    if alpha != 0:
        x = np.concatenate([x[:1], x[1:] - alpha * x[:-1]])
    padded = np.concatenate([np.zeros(n_fft // 2), x, np.zeros(n_fft // 2 + n_fft)])
    hann = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(window) / (window - 1))
    frame_window = np.zeros(n_fft)
    left = (n_fft - window) // 2
    frame_window[left:left + window] = hann
    spectra = np.stack([np.fft.rfft(padded[t * hop:t * hop + n_fft] * frame_window) for t in range(frames)])
    power = spectra.real ** 2 + spectra.imag ** 2
    mel = np.log(power @ tensors["preprocessor.fb"].T + 2.0 ** -24)
    if meta.get("asr.preprocessor.normalize") == "per_feature":
        mean = mel.mean(axis=0)
        std = mel.std(axis=0, ddof=1) if frames > 1 else np.zeros(mel.shape[1])
        mel = (mel - mean) / (np.nan_to_num(std) + 1e-5)
    return mel


# ---- encoder ---------------------------------------------------------------------------------

def causal_conv2d(x, weight, bias, stride, groups):
    """x (C_in, T, F); weight (C_out, C_in/groups, 3, 3); pads 2 before and 1 after on both axes."""
    x = np.pad(x, ((0, 0), (2, 1), (2, 1)))
    c_out = weight.shape[0]
    t_out = (x.shape[1] - 3) // stride + 1
    f_out = (x.shape[2] - 3) // stride + 1
    out = np.zeros((c_out, t_out, f_out))
    per_group_out = c_out // groups
    per_group_in = x.shape[0] // groups
    for kt in range(3):
        for kf in range(3):
            patch = x[:, kt:kt + stride * (t_out - 1) + 1:stride, kf:kf + stride * (f_out - 1) + 1:stride]
            for g in range(groups):
                w = weight[g * per_group_out:(g + 1) * per_group_out, :, kt, kf]
                out[g * per_group_out:(g + 1) * per_group_out] += np.einsum(
                    "oi,itf->otf", w, patch[g * per_group_in:(g + 1) * per_group_in])
    return out + bias[:, None, None]


def subsample(meta, w, mel):
    if len(mel) == 0:
        return np.zeros((0, meta["asr.encoder.d_model"]))
    p = "encoder.pre_encode."
    channels = w[p + "conv.0.weight"].shape[0]
    x = mel[None, :, :]
    x = np.maximum(causal_conv2d(x, w[p + "conv.0.weight"], w[p + "conv.0.bias"], 2, 1), 0)
    for dw, pw in ((2, 3), (5, 6)):
        x = causal_conv2d(x, w[p + f"conv.{dw}.weight"], w[p + f"conv.{dw}.bias"], 2, channels)
        x = np.einsum("oi,itf->otf", w[p + f"conv.{pw}.weight"][:, :, 0, 0], x) + w[p + f"conv.{pw}.bias"][:, None, None]
        x = np.maximum(x, 0)
    flat = x.transpose(1, 0, 2).reshape(x.shape[1], -1)
    out = flat @ w[p + "out.weight"].T + w[p + "out.bias"]
    if meta.get("asr.encoder.xscaling", False):
        out *= np.sqrt(meta["asr.encoder.d_model"])
    return out


def layer_norm(x, weight, bias):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * weight + bias


def swish(x):
    return x / (1 + np.exp(-x))


def sigmoid(x):
    return 1 / (1 + np.exp(-x))


def position_rows(tensors, relative):
    """The positional table's rows for relative positions `relative` (row 0 holds the largest)."""
    table = tensors["encoder.pos_enc.pe"]
    centre = (table.shape[0] - 1) // 2
    return table[centre - np.asarray(relative)]


def attention(meta, w, p, z, keys_z, query_pos, key_pos, allowed):
    heads = meta["asr.encoder.n_heads"]
    d = z.shape[1]
    dk = d // heads
    q = (z @ w[p + "self_attn.linear_q.weight"].T).reshape(len(z), heads, dk)
    k = (keys_z @ w[p + "self_attn.linear_k.weight"].T).reshape(len(keys_z), heads, dk)
    v = (keys_z @ w[p + "self_attn.linear_v.weight"].T).reshape(len(keys_z), heads, dk)
    u_bias = w[p + "self_attn.pos_bias_u"]
    v_bias = w[p + "self_attn.pos_bias_v"]
    relative = query_pos[:, None] - key_pos[None, :]
    pos = position_rows(w, relative) @ w[p + "self_attn.linear_pos.weight"].T  # (Q, K, d)
    pos = pos.reshape(len(z), len(keys_z), heads, dk)
    ac = np.einsum("qhd,khd->hqk", q + u_bias, k)
    bd = np.einsum("qhd,qkhd->hqk", q + v_bias, pos)
    scores = (ac + bd) / np.sqrt(dk)
    scores = np.where(allowed[None], scores, MASK_VALUE)
    scores = scores - scores.max(axis=-1, keepdims=True)
    probs = np.exp(scores)
    probs /= probs.sum(axis=-1, keepdims=True)
    probs = np.where(allowed[None], probs, 0.0)
    out = np.einsum("hqk,khd->qhd", probs, v).reshape(len(z), d)
    return out @ w[p + "self_attn.linear_out.weight"].T


def conv_module(meta, w, p, z, history):
    """`history`: the GLU outputs of the frames before z (zeros before the stream's start)."""
    d = z.shape[1]
    a = z @ w[p + "conv.pointwise_conv1.weight"].T
    g = a[:, :d] * sigmoid(a[:, d:])
    kernel = w[p + "conv.depthwise_conv.weight"][:, 0, :]  # (d, k)
    k = kernel.shape[1]
    full = np.concatenate([history, g])[-(len(g) + k - 1):]
    y = np.stack([(full[t:t + k] * kernel.T).sum(axis=0) for t in range(len(g))])
    if meta["asr.encoder.conv_norm"] == "layer_norm":
        y = layer_norm(y, w[p + "conv.batch_norm.weight"], w[p + "conv.batch_norm.bias"])
    else:
        y = (y - w[p + "conv.batch_norm.running_mean"]) / np.sqrt(w[p + "conv.batch_norm.running_var"] + 1e-5) \
            * w[p + "conv.batch_norm.weight"] + w[p + "conv.batch_norm.bias"]
    return swish(y) @ w[p + "conv.pointwise_conv2.weight"].T, g


def feed_forward(w, p, z):
    return swish(z @ w[p + "linear1.weight"].T) @ w[p + "linear2.weight"].T


def chunk_allowed(query_pos, key_pos, right):
    qc = query_pos[:, None] // (right + 1)
    kc = key_pos[None, :] // (right + 1)
    return (qc - kc >= 0) & (qc - kc <= LEFT // (right + 1))


def encode(meta, w, x, right):
    """The whole clip at once under the chunk-limited mask [LEFT, right]."""
    positions = np.arange(len(x))
    allowed = chunk_allowed(positions, positions, right)
    k = meta["asr.encoder.conv_kernel_size"]
    for layer in range(meta["asr.encoder.n_layers"]):
        p = f"encoder.layers.{layer}."
        x = x + 0.5 * feed_forward(w, p + "feed_forward1.", layer_norm(x, w[p + "norm_feed_forward1.weight"], w[p + "norm_feed_forward1.bias"]))
        z = layer_norm(x, w[p + "norm_self_att.weight"], w[p + "norm_self_att.bias"])
        x = x + attention(meta, w, p, z, z, positions, positions, allowed)
        z = layer_norm(x, w[p + "norm_conv.weight"], w[p + "norm_conv.bias"])
        x = x + conv_module(meta, w, p, z, np.zeros((k - 1, x.shape[1])))[0]
        x = x + 0.5 * feed_forward(w, p + "feed_forward2.", layer_norm(x, w[p + "norm_feed_forward2.weight"], w[p + "norm_feed_forward2.bias"]))
        x = layer_norm(x, w[p + "norm_out.weight"], w[p + "norm_out.bias"])
    return x


def stage3(frames):
    for _ in range(3):
        frames = frames // 2 + 1
    return frames


def encode_stream(meta, w, mel, right):
    """Chunk by chunk, each layer keeping the last LEFT attention inputs and k-1 GLU outputs."""
    d = meta["asr.encoder.d_model"]
    k = meta["asr.encoder.conv_kernel_size"]
    layers = meta["asr.encoder.n_layers"]
    attn_cache = [np.zeros((0, d)) for _ in range(layers)]
    conv_cache = [np.zeros((k - 1, d)) for _ in range(layers)]
    outputs = []
    first = 1 + 8 * right
    shift = 8 * (right + 1)
    start, emitted = 0, 0
    while start < len(mel):
        end = min(first if start == 0 else start + shift, len(mel))
        # Near the start fewer than PRE_CACHE frames precede the chunk: subsample from frame 0
        # instead and keep only the new frames (with a full cache that drops exactly DROP).
        x = subsample(meta, w, mel[max(0, start - PRE_CACHE):end])
        x = x[len(x) - (stage3(end) - emitted):]
        assert start < PRE_CACHE or len(x) == len(subsample(meta, w, mel[start - PRE_CACHE:end])) - DROP
        query_pos = np.arange(emitted, emitted + len(x))
        for layer in range(layers):
            p = f"encoder.layers.{layer}."
            x = x + 0.5 * feed_forward(w, p + "feed_forward1.", layer_norm(x, w[p + "norm_feed_forward1.weight"], w[p + "norm_feed_forward1.bias"]))
            z = layer_norm(x, w[p + "norm_self_att.weight"], w[p + "norm_self_att.bias"])
            keys = np.concatenate([attn_cache[layer], z])
            key_pos = np.arange(emitted - len(attn_cache[layer]), emitted + len(x))
            x = x + attention(meta, w, p, z, keys, query_pos, key_pos, chunk_allowed(query_pos, key_pos, right))
            attn_cache[layer] = keys[-LEFT:]
            z = layer_norm(x, w[p + "norm_conv.weight"], w[p + "norm_conv.bias"])
            out, glu = conv_module(meta, w, p, z, conv_cache[layer])
            conv_cache[layer] = np.concatenate([conv_cache[layer], glu])[-(k - 1):]
            x = x + out
            x = x + 0.5 * feed_forward(w, p + "feed_forward2.", layer_norm(x, w[p + "norm_feed_forward2.weight"], w[p + "norm_feed_forward2.bias"]))
            x = layer_norm(x, w[p + "norm_out.weight"], w[p + "norm_out.bias"])
        outputs.append(x)
        emitted += len(x)
        start = end
    return np.concatenate(outputs) if outputs else np.zeros((0, d))


# ---- decoder ---------------------------------------------------------------------------------

def lstm_step(meta, w, x, state):
    new_state = []
    for layer in range(meta["asr.rnnt.pred_num_layers"]):
        h, c = state[layer]
        p = f"decoder.prediction.dec_rnn.lstm."
        a = w[p + f"ih_l{layer}.weight"] @ x + w[p + f"ih_l{layer}.bias"] + w[p + f"hh_l{layer}.weight"] @ h + w[p + f"hh_l{layer}.bias"]
        i, f, g, o = np.split(a, 4)
        c = sigmoid(f) * c + sigmoid(i) * np.tanh(g)
        h = sigmoid(o) * np.tanh(c)
        new_state.append((h, c))
        x = h
    return x, new_state


def greedy(meta, w, encoded):
    hidden = meta["asr.rnnt.pred_hidden"]
    blank = meta["asr.rnnt.blank_id"]
    cap = meta.get("asr.rnnt.max_symbols_per_step", 10)
    state = [(np.zeros(hidden), np.zeros(hidden)) for _ in range(meta["asr.rnnt.pred_num_layers"])]
    g, state = lstm_step(meta, w, np.zeros(meta["asr.rnnt.pred_embed_dim"]), state)
    tokens = []
    clear = None  # tokens decided before the first close call between the best two logits
    for frame in encoded:
        f = w["joint.enc.weight"] @ frame + w["joint.enc.bias"]
        emitted = 0
        while emitted < cap:
            z = np.maximum(f + w["joint.pred.weight"] @ g + w["joint.pred.bias"], 0)
            logits = w["joint.joint_net.2.weight"] @ z + w["joint.joint_net.2.bias"]
            k = int(np.argmax(logits))
            top = np.sort(logits)[-2:]
            if clear is None and top[1] - top[0] < CLOSE_CALL * (np.abs(logits).max() + 1e-9):
                clear = len(tokens)
            if k == blank:
                break
            tokens.append(k)
            emitted += 1
            g, state = lstm_step(meta, w, w["decoder.prediction.embed.weight"][k], state)
    return tokens, len(tokens) if clear is None else clear


def detokenize(meta, tokens):
    vocab = meta["asr.tokenizer.vocab"]
    out = bytearray()
    for t in tokens:
        piece = vocab[t]
        if piece.startswith("<0x") and piece.endswith(">") and len(piece) == 6:
            out.append(int(piece[3:5], 16))
        elif piece.startswith("<") and piece.endswith(">"):
            continue
        else:
            out += piece.replace("\u2581", " ").encode()
    return out.decode(errors="replace").lstrip(" ")


def main():
    folder = Path(sys.argv[1])
    meta, w = read_gguf(folder / "model.gguf")
    samples = np.fromfile(folder / "audio.f32", "<f4")
    mel = log_mel(meta, w, samples)
    mel.astype("<f4").tofile(folder / "mel.f32")
    sub = subsample(meta, w, mel)
    sub.astype("<f4").tofile(folder / "subsampled.f32")
    for right in RIGHT_CONTEXTS:
        offline = encode(meta, w, sub, right)
        stream = encode_stream(meta, w, mel, right)
        assert stream.shape == offline.shape, (right, stream.shape, offline.shape)
        assert np.abs(stream - offline).max() < 1e-9, (right, np.abs(stream - offline).max())
        offline.astype("<f4").tofile(folder / f"encoder-{right}.f32")
        stream.astype("<f4").tofile(folder / f"stream-{right}.f32")
        tokens, clear = greedy(meta, w, stream)
        (folder / f"tokens-{right}.txt").write_text("".join(f"{t}\n" for t in tokens))
        (folder / f"clear-{right}.txt").write_text(f"{clear}\n")
        (folder / f"text-{right}.txt").write_text(detokenize(meta, tokens))


if __name__ == "__main__":
    main()
