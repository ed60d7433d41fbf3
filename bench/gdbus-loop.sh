#!/bin/bash
# What a user would write without sensorfind: one gdbus call per id.
name=$1
for ((id = 0; id < 100; id++)); do
  reply=$(gdbus call --system --dest com.vorn.TemperatureController \
    --object-path /com/vorn/TemperatureController \
    --method com.vorn.TemperatureController.GetTemperatureName "$id" 2>/dev/null) \
    || break
  [[ $reply == "('$name',)" ]] && { echo "$id"; exit 0; }
done
echo -1
