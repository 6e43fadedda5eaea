#!/usr/bin/env python3
"""Writes a small random FastConformer transducer in exactly the layout of NVIDIA's Q8_0 GGUF files.

Same container (GGUF v3, 32-byte alignment), same metadata keys in the same order, same tensor
names, dims and dtypes (Q8_0 linears, F16 convolutions and embedding, F32 for the rest), only
smaller widths. Usage:

    make_model.py OUT.gguf parakeet|nemotron [--seed N] [--width W] [--layers L] [--vocab V]
                  [--pos-max P] [--heads H] [--ff F] [--channels C] [--pred P] [--full] [--tiny]

--full writes the published sizes (random weights), for benchmarks; --tiny the smallest file the
runtime reads (a few tens of kilobytes: 16 mel features over a 64-point FFT), for fuzzing seeds.
"""
import argparse
import struct

import numpy as np

ALIGN = 32
F32, F16, Q8_0 = 0, 1, 8


def mel_filters(sr, n_fft, n_mels):
    """librosa.filters.mel(norm='slaney', htk=False), written out."""
    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        mel = f / (200.0 / 3)
        log_region = f >= 1000.0
        return np.where(log_region, 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / (np.log(6.4) / 27.0), mel)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        f = m * (200.0 / 3)
        return np.where(m >= 15.0, 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0)), f)

    fft_freqs = np.linspace(0, sr / 2, n_fft // 2 + 1)
    mel_f = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sr / 2), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = mel_f[:, None] - fft_freqs[None, :]
    weights = np.zeros((n_mels, n_fft // 2 + 1))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_f[2:n_mels + 2] - mel_f[:n_mels]))[:, None]
    return weights.astype(np.float32)


def positional_table(d, max_len):
    positions = np.arange(max_len - 1, -max_len, -1, dtype=np.float64)[:, None]
    div = np.exp(np.arange(0, d, 2, dtype=np.float64) * -(np.log(10000.0) / d))
    pe = np.zeros((2 * max_len - 1, d))
    pe[:, 0::2] = np.sin(positions * div)
    pe[:, 1::2] = np.cos(positions * div)
    return pe.astype(np.float32)


def quantize_q8_0(w):
    rows = w.reshape(-1, 32).astype(np.float32)
    amax = np.abs(rows).max(axis=1)
    d = amax / 127.0
    inv = np.where(d > 0, 1.0 / np.where(d > 0, d, 1), 0)
    q = np.clip(np.round(rows * inv[:, None]), -127, 127).astype(np.int8)
    out = np.zeros((rows.shape[0], 34), dtype=np.uint8)
    out[:, 0:2] = d.astype(np.float16).view(np.uint8).reshape(-1, 2)
    out[:, 2:] = q.view(np.uint8)
    return out.tobytes()


class Writer:
    def __init__(self, linear=Q8_0):
        self.kv = []
        self.tensors = []
        self.linear = linear  # the type the Q8_0 weights are written in

    def add(self, key, kind, value):
        self.kv.append((key, kind, value))

    def tensor(self, name, array, dtype):
        """`array` in PyTorch shape; stored C-contiguous with dims reversed."""
        array = np.ascontiguousarray(array, dtype=np.float32)
        dims = list(reversed(array.shape))
        if dtype == Q8_0:
            dtype = self.linear
        if dtype == F32:
            data = array.astype("<f4").tobytes()
        elif dtype == F16:
            data = array.astype("<f2").tobytes()
        else:
            assert dims[0] % 32 == 0, name
            data = quantize_q8_0(array)
        self.tensors.append((name, dims, dtype, data))

    @staticmethod
    def string(text):
        raw = text.encode("utf-8")
        return struct.pack("<Q", len(raw)) + raw

    def value(self, kind, value):
        if kind == "u32":
            return struct.pack("<I", 4) + struct.pack("<I", value)
        if kind == "i32":
            return struct.pack("<I", 5) + struct.pack("<i", value)
        if kind == "f32":
            return struct.pack("<I", 6) + struct.pack("<f", value)
        if kind == "bool":
            return struct.pack("<I", 7) + struct.pack("<B", 1 if value else 0)
        if kind == "str":
            return struct.pack("<I", 8) + self.string(value)
        if kind == "strs":
            return struct.pack("<I", 9) + struct.pack("<IQ", 8, len(value)) + b"".join(self.string(v) for v in value)
        if kind == "i32s":
            return struct.pack("<I", 9) + struct.pack("<IQ", 5, len(value)) + struct.pack(f"<{len(value)}i", *value)
        raise ValueError(kind)

    def write(self, path):
        out = bytearray(b"GGUF" + struct.pack("<IQQ", 3, len(self.tensors), len(self.kv)))
        for key, kind, value in self.kv:
            out += self.string(key) + self.value(kind, value)
        offset = 0
        for name, dims, dtype, data in self.tensors:
            out += self.string(name) + struct.pack("<I", len(dims)) + struct.pack(f"<{len(dims)}Q", *dims)
            out += struct.pack("<IQ", dtype, offset)
            offset += (len(data) + ALIGN - 1) // ALIGN * ALIGN
        out += b"\0" * ((-len(out)) % ALIGN)
        with open(path, "wb") as f:
            f.write(out)
            for _, _, _, data in self.tensors:
                f.write(data + b"\0" * ((-len(data)) % ALIGN))


def vocabulary(count, rng):
    specials = ["<unk>", "<|nospeech|>", "<pad>", "<|endoftext|>"]
    letters = "abcdefghijklmnopqrstuvwxyzé"
    pieces = list(specials) + ["<0x41>"]
    while len(pieces) < count:
        n = int(rng.integers(1, 5))
        piece = "".join(letters[int(rng.integers(0, len(letters)))] for _ in range(n))
        if rng.random() < 0.4:
            piece = "\u2581" + piece
        if rng.random() < 0.05:
            piece = piece + "."
        if piece not in pieces:
            pieces.append(piece)
    return pieces[:count]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("kind", choices=["parakeet", "nemotron"])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--width", type=int, default=64)
    parser.add_argument("--layers", type=int, default=2)
    parser.add_argument("--heads", type=int, default=2)
    parser.add_argument("--ff", type=int, default=128)
    parser.add_argument("--channels", type=int, default=32)
    parser.add_argument("--pred", type=int, default=64)
    parser.add_argument("--vocab", type=int, default=60)
    parser.add_argument("--pos-max", type=int, default=5000)
    parser.add_argument("--max-symbols", type=int, default=10)
    parser.add_argument("--nan", default="", help="a tensor whose first value becomes NaN")
    parser.add_argument("--full", action="store_true")
    parser.add_argument("--tiny", action="store_true")
    parser.add_argument("--linear-type", choices=["q8_0", "f16"], default="q8_0",
                        help="f16: the linear weights in half precision, a file of a type the reader does not read")
    args = parser.parse_args()
    features, n_fft, window, stride = 128, 512, 0.025, 0.01
    if args.tiny:
        args.width, args.layers, args.heads, args.ff, args.channels, args.pred, args.pos_max = 32, 1, 2, 32, 32, 32, 16
        args.vocab = 12
        features, n_fft, window, stride = 16, 64, 0.004, 0.002
    if args.full:
        args.width, args.layers, args.heads, args.ff, args.channels, args.pred, args.pos_max = 1024, 24, 8, 4096, 256, 640, 5000
        args.vocab = 8192 if args.kind == "parakeet" else 1024
    rng = np.random.default_rng(args.seed)
    tdt = args.kind == "parakeet"
    causal = not tdt
    d, c, h, ff, p, k = args.width, args.channels, args.heads, args.ff, args.pred, 9
    stage = (lambda n: n // 2 + 1) if causal else (lambda n: (n - 1) // 2 + 1)
    f_sub = stage(stage(stage(features)))
    vocab = vocabulary(args.vocab, rng)
    vocab_size = len(vocab) + 1
    durations = [0, 1, 2, 3, 4]

    def rand(*shape, scale=None):
        fan_in = shape[-1] if len(shape) > 1 else 1
        s = scale if scale is not None else 1.0 / np.sqrt(fan_in)
        return rng.normal(0, s, shape).astype(np.float32)

    w = Writer(F16 if args.linear_type == "f16" else Q8_0)
    w.add("general.architecture", "str", "asr")
    w.add("general.name", "str", f"test-{args.kind}")
    w.add("asr.head_type", "str", "tdt" if tdt else "rnnt")
    w.add("general.file_type", "u32", 7)
    w.add("asr.encoder.d_model", "u32", d)
    w.add("asr.encoder.n_layers", "u32", args.layers)
    w.add("asr.encoder.n_heads", "u32", h)
    w.add("asr.encoder.d_ff", "u32", ff)
    w.add("asr.encoder.conv_kernel_size", "u32", k)
    w.add("asr.encoder.subsampling_factor", "u32", 8)
    w.add("asr.encoder.subsampling_conv_channels", "u32", c)
    w.add("asr.encoder.feat_in", "u32", features)
    w.add("asr.encoder.xscaling", "bool", False)
    w.add("asr.encoder.use_bias", "bool", False)
    w.add("asr.encoder.q8_layout", "str", "block_q8_0")
    w.add("asr.encoder.qkv_q8_layout", "str", "block_q8_0")
    w.add("asr.encoder.pos_emb_max_len", "u32", args.pos_max)
    w.add("asr.encoder.cache_supported", "bool", causal)
    w.add("asr.encoder.train_left_ctx", "u32", 70 if causal else 0)
    w.add("asr.encoder.train_right_ctx", "u32", 13 if causal else 0)
    w.add("asr.encoder.offline_left_ctx", "i32", 70 if causal else -1)
    w.add("asr.encoder.offline_right_ctx", "i32", 13 if causal else -1)
    w.add("asr.encoder.conv_norm", "str", "layer_norm" if causal else "batch_norm")
    w.add("asr.encoder.conv_context", "str", "causal" if causal else "None")
    w.add("asr.encoder.att_context_style", "str", "chunked_limited" if causal else "regular")
    w.add("asr.preprocessor.sample_rate", "u32", 16000)
    w.add("asr.preprocessor.window_size", "f32", window)
    w.add("asr.preprocessor.window_stride", "f32", stride)
    w.add("asr.preprocessor.n_fft", "u32", n_fft)
    w.add("asr.preprocessor.features", "u32", features)
    w.add("asr.preprocessor.normalize", "str", "NA" if causal else "per_feature")
    w.add("asr.preprocessor.preemph", "f32", 0.97)
    w.add("asr.preprocessor.dither", "f32", 1e-5)
    w.add("asr.rnnt.vocab_size", "u32", vocab_size)
    w.add("asr.rnnt.blank_id", "u32", vocab_size - 1)
    w.add("asr.rnnt.pred_embed_dim", "u32", p)
    w.add("asr.rnnt.pred_hidden", "u32", p)
    w.add("asr.rnnt.pred_num_layers", "u32", 2)
    w.add("asr.rnnt.joint_dim", "u32", p)
    w.add("asr.rnnt.max_symbols_per_step", "u32", args.max_symbols)
    w.add("asr.rnnt.num_prompts", "u32", 0)
    if tdt:
        w.add("asr.tdt.durations", "i32s", durations)
    w.add("asr.tokenizer.type", "str", "sentencepiece_bpe")
    w.add("asr.tokenizer.vocab", "strs", vocab)

    w.tensor("encoder.pos_enc.pe", positional_table(d, args.pos_max), F32)
    w.tensor("preprocessor.fb", mel_filters(16000, n_fft, features), F32)
    pre = "encoder.pre_encode."
    w.tensor(pre + "conv.0.weight", rand(c, 1, 3, 3, scale=0.3), F16)
    w.tensor(pre + "conv.0.bias", rand(c, scale=0.1), F32)
    for i in (2, 5):
        w.tensor(pre + f"conv.{i}.weight", rand(c, 1, 3, 3, scale=0.3), F16)
        w.tensor(pre + f"conv.{i}.bias", rand(c, scale=0.1), F32)
        w.tensor(pre + f"conv.{i + 1}.weight", rand(c, c, 1, 1, scale=1.0 / np.sqrt(c)), F16)
        w.tensor(pre + f"conv.{i + 1}.bias", rand(c, scale=0.1), F32)
    w.tensor(pre + "out.weight", rand(d, c * f_sub), Q8_0)
    w.tensor(pre + "out.bias", rand(d, scale=0.1), F32)

    def norm(name):
        w.tensor(name + ".weight", 1.0 + rand(d, scale=0.1), F32)
        w.tensor(name + ".bias", rand(d, scale=0.1), F32)

    for layer in range(args.layers):
        e = f"encoder.layers.{layer}."
        norm(e + "norm_feed_forward1")
        w.tensor(e + "feed_forward1.linear1.weight", rand(ff, d), Q8_0)
        w.tensor(e + "feed_forward1.linear2.weight", rand(d, ff), Q8_0)
        norm(e + "norm_self_att")
        for name in ("linear_q", "linear_k", "linear_v", "linear_out", "linear_pos"):
            w.tensor(e + f"self_attn.{name}.weight", rand(d, d), Q8_0)
        w.tensor(e + "self_attn.pos_bias_u", rand(h, d // h, scale=0.2), F32)
        w.tensor(e + "self_attn.pos_bias_v", rand(h, d // h, scale=0.2), F32)
        norm(e + "norm_conv")
        w.tensor(e + "conv.pointwise_conv1.weight", rand(2 * d, d), Q8_0)
        w.tensor(e + "conv.depthwise_conv.weight", rand(d, 1, k, scale=0.3), F16)
        w.tensor(e + "conv.batch_norm.weight", 1.0 + rand(d, scale=0.1), F32)
        w.tensor(e + "conv.batch_norm.bias", rand(d, scale=0.1), F32)
        if not causal:
            w.tensor(e + "conv.batch_norm.running_mean", rand(d, scale=0.1), F32)
            w.tensor(e + "conv.batch_norm.running_var", 0.5 + rng.random(d).astype(np.float32), F32)
        w.tensor(e + "conv.pointwise_conv2.weight", rand(d, d), Q8_0)
        norm(e + "norm_feed_forward2")
        w.tensor(e + "feed_forward2.linear1.weight", rand(ff, d), Q8_0)
        w.tensor(e + "feed_forward2.linear2.weight", rand(d, ff), Q8_0)
        norm(e + "norm_out")

    embed = rand(vocab_size, p, scale=1.0)
    embed[vocab_size - 1] = 0
    w.tensor("decoder.prediction.embed.weight", embed, F16)
    for n in range(2):
        lstm = f"decoder.prediction.dec_rnn.lstm."
        w.tensor(lstm + f"ih_l{n}.weight", rand(4 * p, p), Q8_0)
        w.tensor(lstm + f"hh_l{n}.weight", rand(4 * p, p), Q8_0)
        w.tensor(lstm + f"ih_l{n}.bias", rand(4 * p, scale=0.1), F32)
        w.tensor(lstm + f"hh_l{n}.bias", rand(4 * p, scale=0.1), F32)
    w.tensor("joint.enc.weight", rand(p, d), Q8_0)
    w.tensor("joint.enc.bias", rand(p, scale=0.1), F32)
    w.tensor("joint.pred.weight", rand(p, p), Q8_0)
    w.tensor("joint.pred.bias", rand(p, scale=0.1), F32)
    outputs = vocab_size + (len(durations) if tdt else 0)
    w.tensor("joint.joint_net.2.weight", rand(outputs, p, scale=2.0 / np.sqrt(p)), Q8_0)
    w.tensor("joint.joint_net.2.bias", rand(outputs, scale=0.1), F32)

    if args.nan:
        for i, (name, dims, dtype, data) in enumerate(w.tensors):
            if name == args.nan:
                raw = bytearray(data)
                if dtype == F32:
                    raw[0:4] = struct.pack("<f", float("nan"))
                else:
                    raw[0:2] = np.array([np.nan], dtype="<f2").tobytes()
                w.tensors[i] = (name, dims, dtype, bytes(raw))
    w.write(args.out)


if __name__ == "__main__":
    main()
