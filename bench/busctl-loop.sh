#!/bin/bash
# What a user would write without sensorfind: one busctl call per id.
name=$1
for ((id = 0; id < 100; id++)); do
  reply=$(busctl --system call com.vorn.TemperatureController \
    /com/vorn/TemperatureController com.vorn.TemperatureController \
    GetTemperatureName i "$id" 2>/dev/null) || break
  [[ $reply == "s \"$name\"" ]] && { echo "$id"; exit 0; }
done
echo -1
