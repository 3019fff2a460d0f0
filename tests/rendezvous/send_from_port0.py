#!/usr/bin/env python3
"""Sends one UDP datagram "HPING" from source port 0 to 127.0.0.1:23513 (raw socket, root)."""
import socket, struct, sys
def csum(b):
    if len(b)%2: b+=b'\0'
    s=sum(struct.unpack('!%dH'%(len(b)//2), b)); s=(s>>16)+(s&0xffff); s+=s>>16; return (~s)&0xffff
payload=b'HPING'
src, dst = '127.0.0.1', '127.0.0.1'
udp=struct.pack('!HHHH', 0, 23513, 8+len(payload), 0)+payload
ph=socket.inet_aton(src)+socket.inet_aton(dst)+struct.pack('!BBH',0,17,len(udp))
c=csum(ph+udp) or 0xffff
udp=udp[:6]+struct.pack('!H',c)+udp[8:]
s=socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP)
s.sendto(udp,(dst,0))
